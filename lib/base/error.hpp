#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tovrick {

// A failure as a value: a short lower-case sentence, optionally followed by the
// cause it wraps ("can't start the host: " + cause). The full text is built once,
// when the error is created or wrapped, so reading it never allocates.
class Error {
public:
    explicit Error(std::string sentence) : text_(std::move(sentence)), head_len_(text_.size()) {}

    // "{sentence}: {cause}"
    static Error wrap(std::string_view sentence, const Error& cause) {
        Error e{std::string(sentence)};
        e.text_ += ": ";
        e.text_ += cause.text_;
        return e;
    }

    // A broken invariant: "Bug: {what}".
    static Error bug(std::string_view what) { return Error{"Bug: " + std::string(what)}; }

    // The whole chain, outermost sentence first.
    const std::string& text() const noexcept { return text_; }
    // Only the outermost sentence, without its causes.
    std::string_view sentence() const noexcept { return std::string_view(text_).substr(0, head_len_); }
    bool has_cause() const noexcept { return head_len_ < text_.size(); }

    bool operator==(const Error&) const = default;

private:
    std::string text_;
    std::size_t head_len_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string sentence) { return std::unexpected(Error{std::move(sentence)}); }
inline std::unexpected<Error> fail(std::string_view sentence, const Error& cause) {
    return std::unexpected(Error::wrap(sentence, cause));
}

}  // namespace tovrick
