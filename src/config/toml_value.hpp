#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovrick::config::toml {

// A dotted key, one unquoted part per element.
using KeyPath = std::vector<std::string>;

// An offset date-time in UTC. Only years 1 to 9999 can be made: TOML holds four digits,
// and readers' date types start at year 1.
class DateTime {
public:
    static std::optional<DateTime> from(std::chrono::sys_seconds at);
    std::chrono::sys_seconds at() const noexcept { return at_; }

private:
    explicit DateTime(std::chrono::sys_seconds at) : at_(at) {}
    std::chrono::sys_seconds at_;
};

struct Value;
using Array = std::vector<Value>;
using InlineTable = std::vector<std::pair<std::string, Value>>;

// A value the editor writes. Strings are always written as escaped basic strings,
// so no text can end the value early or add a key or a table.
struct Value {
    std::variant<std::string, std::int64_t, bool, DateTime, Array, InlineTable> v;

    Value(std::string s) : v(std::move(s)) {}
    Value(std::string_view s) : v(std::string(s)) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(std::int64_t i) : v(i) {}
    Value(int i) : v(std::int64_t{i}) {}
    Value(bool b) : v(b) {}
    Value(DateTime t) : v(t) {}
    Value(Array a) : v(std::move(a)) {}
    Value(InlineTable t) : v(std::move(t)) {}
};

// `"…"` with every character TOML or a reader could trip over escaped; ill-formed
// UTF-8 is replaced first, since a TOML file must be UTF-8.
std::string render_basic_string(std::string_view text);
// A bare key when it is made of A-Z a-z 0-9 _ -, otherwise a quoted one.
std::string render_key(std::string_view key);
std::string render_key_path(const KeyPath& path);
std::string render_value(const Value& value);

}  // namespace tovrick::config::toml
