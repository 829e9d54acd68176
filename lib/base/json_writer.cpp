/*
 * Builds JSON text by appending to a string, without a tree or a nesting stack. Each value method
 * first calls `before_value`, which places the comma from two flags, then appends its own text;
 * strings and floats go through free functions that work on any string. Pairing begin with end and
 * giving each key one value is up to the caller.
 */
#include "base/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "base/utf8.hpp"

namespace tovrick {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escaped(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xf];
                } else {
                    out += ch;
                }
        }
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    if (is_valid_utf8(text)) append_escaped(out, text);
    else append_escaped(out, to_utf8_lossy(text));
    out += '"';
}

// Decimal digits d1..dn and exponent e (the value is d1.d2..dn * 10^e) laid out as
// plain digits between 1e-6 and 1e13, else in exponent form without a plus sign.
void append_json_f32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0.0f) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    char buf[32];
    // Without a precision, `to_chars` gives the fewest digits that read back as the same float.
    const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(written.ptr - buf));
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    int exponent = 0;
    const auto exp_text = sci.substr(e_pos + 1);
    // `from_chars` does not accept a leading plus sign, so it is stepped over.
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
    if (kk >= length && kk <= 13) {
        // 1500 arrives as 1.5e+03: digits 15 and kk 4, so two zeros and ".0" follow.
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 13) {
        // 12.5 has digits 125 and kk 2, so the point goes after the second digit.
        out.append(digits, 0, static_cast<std::size_t>(kk));
        out += '.';
        out.append(digits, static_cast<std::size_t>(kk));
    } else if (kk > -6 && kk <= 0) {
        out += "0.";
        // 0.00125 has digits 125 and kk -2, so two zeros come first.
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // 1e13 has kk 14 and 1e-7 has kk -6, so both land here; a single digit gets no point.
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
}

// A value right after a key takes no comma, though `need_comma_` may still be set from the member
// before; clearing `after_key_` limits that to one value.
void JsonWriter::before_value() {
    if (need_comma_ && !after_key_) out_ += ',';
    after_key_ = false;
    need_comma_ = true;
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    need_comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    out_ += '}';
    // An empty object leaves the flag false, so it must be set here: in [{},1] the comma before 1
    // depends on it.
    need_comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    need_comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    out_ += ']';
    need_comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    if (need_comma_) out_ += ',';
    append_json_string(out_, name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::f32(float value) {
    before_value();
    append_json_f32(out_, value);
    return *this;
}

// The text goes in as it is, so it must already be one complete JSON value.
JsonWriter& JsonWriter::raw(std::string_view json) {
    before_value();
    out_ += json;
    return *this;
}

}  // namespace tovrick
