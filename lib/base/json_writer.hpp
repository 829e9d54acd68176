#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrick {

// Compact JSON text (no white space) with members in the order the caller writes
// them. Strings keep non-ASCII UTF-8 as it is; ill-formed UTF-8 becomes U+FFFD, so
// the output is always valid JSON.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) noexcept : out_(out) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    // Shortest text that reads back as the same float32; whole values keep ".0";
    // NaN and the infinities are written as null.
    JsonWriter& f32(float value);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    JsonWriter& number(T value) {
        before_value();
        char buf[24];
        const auto written = std::to_chars(buf, buf + sizeof buf, value);
        out_.append(buf, written.ptr);
        return *this;
    }
    // A value that is already JSON text.
    JsonWriter& raw(std::string_view json);

private:
    void before_value();

    std::string& out_;
    bool need_comma_ = false;
    bool after_key_ = false;
};

// `text` as a JSON string literal, quotes included, appended to `out`.
void append_json_string(std::string& out, std::string_view text);
// The float rule of JsonWriter::f32, appended to `out`.
void append_json_f32(std::string& out, float value);

}  // namespace tovrick
