#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tovrick::trace {

// From the most to the least verbose.
enum class Level : std::uint8_t { trace, debug, info, warn, error };

std::string_view level_name(Level level) noexcept;

// A named field of an event. Values are rendered to text when the field is built.
struct Field {
    std::string_view name;
    std::string value;

    Field(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
    Field(std::string_view n, std::string_view v) : name(n), value(v) {}
    Field(std::string_view n, const char* v) : name(n), value(v) {}
    Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Field(std::string_view n, T v) : name(n), value(std::to_string(v)) {}
    Field(std::string_view n, double v);
};

struct Event {
    Level level;
    std::string_view target;  // module path of the code that logs, e.g. "tovrick_proto::cbor"
    std::string_view message;
    std::span<const Field> fields;
};

// Receives every event of the process. Exactly one is installed per process.
class Subscriber {
public:
    virtual ~Subscriber() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void on_event(const Event& event) = 0;
};

// Installs the process-wide subscriber; refused (false) when one is already installed.
bool install(std::shared_ptr<Subscriber> subscriber);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);

inline void log(Level level, std::string_view target, std::string_view message,
                std::initializer_list<Field> fields = {}) {
    if (enabled(level, target)) emit(level, target, message, std::span(fields.begin(), fields.size()));
}
inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    log(Level::trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    log(Level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    log(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    log(Level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    log(Level::error, target, message, fields);
}

namespace detail {
// Tests route events to a capture ahead of the installed subscriber (see trace_capture.hpp).
std::shared_ptr<Subscriber> exchange_override(std::shared_ptr<Subscriber> next);
}  // namespace detail

}  // namespace tovrick::trace
