// Appending to an array in place, so the array keeps its own layout: line breaks,
// comments between the elements and a trailing comma.
#include <algorithm>

#include "config/toml_document.hpp"
#include "config/toml_scan.hpp"

namespace tovrick::config::toml {

namespace {

// Where the elements of the array text `[ ... ]` end.
struct ArrayShape {
    std::size_t elements = 0;
    std::size_t last_end = 0;  // just past the last element
    bool trailing_comma = false;
    std::size_t close = 0;  // the closing bracket
};

ArrayShape shape_of(std::string_view array) {
    ArrayShape shape;
    std::size_t pos = 1;
    while (pos < array.size()) {
        const std::size_t before = pos;
        scan::line_end(array, pos);
        if (pos != before) continue;
        const char c = array[pos];
        if (c == ']') break;
        if (c == ',') {
            shape.trailing_comma = true;
            ++pos;
            continue;
        }
        scan::value(array, pos, true);
        if (pos == before) ++pos;  // never stuck on text the scanner does not take
        ++shape.elements;
        shape.last_end = pos;
        shape.trailing_comma = false;
    }
    shape.close = std::min(pos, array.size() - 1);
    return shape;
}

// The blanks that open the line holding `at`, and whether only blanks precede `at` there.
std::pair<std::string, bool> line_indent(std::string_view text, std::size_t at) {
    const std::size_t line = text.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t start = line == std::string_view::npos ? 0 : line + 1;
    std::size_t end = start;
    while (end < at && (text[end] == ' ' || text[end] == '\t')) ++end;
    return {std::string(text.substr(start, end - start)), end == at};
}

std::string appended(std::string_view array, const std::string& item, const std::string& eol) {
    const ArrayShape shape = shape_of(array);
    std::string out(array);
    if (shape.elements == 0) return out.insert(shape.close, item);
    const auto [close_indent, close_alone] = line_indent(array, shape.close);
    if (array.find('\n') != std::string_view::npos && close_alone) {
        // One element per line: a new line before the closing bracket, as its neighbours.
        const auto [indent, ignored] = line_indent(array, shape.last_end);
        const std::size_t line_start = shape.close - close_indent.size();
        out.insert(line_start, std::string(indent.empty() ? "  " : indent) + item + "," + eol);
        if (!shape.trailing_comma) out.insert(shape.last_end, ",");
        return out;
    }
    if (shape.trailing_comma) return out.insert(shape.close, item + ",");
    return out.insert(shape.last_end, ", " + item);
}

}  // namespace

bool Document::append_to_array(const KeyPath& table, std::string_view key, const Value& item) {
    KeyPath path = table;
    path.emplace_back(key);
    const auto* node = node_at(path);
    if (!node || !node->is_array()) return false;
    auto* entries = body(table, 0);
    if (!entries) return false;
    const auto found = std::ranges::find_if(*entries, [&](const Entry& e) { return e.key == KeyPath{std::string(key)}; });
    if (found == entries->end()) return false;
    const std::string_view array =
        std::string_view(found->text).substr(found->value_begin, found->value_end - found->value_begin);
    if (array.size() < 2 || array.front() != '[') return false;
    const std::string grown = appended(array, render_value(item), eol_);
    const std::size_t growth = grown.size() - array.size();
    found->text.replace(found->value_begin, array.size(), grown);
    found->value_end += growth;
    edited();
    return true;
}

}  // namespace tovrick::config::toml
