#include "config/toml_document.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "config/toml_scan.hpp"

namespace tovrick::config::toml {

Result<::toml::table> parse_values(std::string_view text) {
    try {
        return ::toml::parse(text);
    } catch (const ::toml::parse_error& e) {
        const auto& where = e.source().begin;
        return fail(fmt::format("{} (line {}, column {})", e.description(), where.line, where.column));
    }
}

namespace {

bool starts_with(const KeyPath& path, const KeyPath& head) {
    return path.size() >= head.size() && std::equal(head.begin(), head.end(), path.begin());
}

bool at(std::string_view text, std::size_t pos, std::string_view what) { return text.substr(pos, what.size()) == what; }

// The keys of an inline table's text ("{ a = 1, b = 2 }") as entries of their own.
std::vector<Document::Entry> inline_entries(std::string_view text, const std::string& eol) {
    std::vector<Document::Entry> out;
    std::size_t pos = 1;
    while (pos < text.size()) {
        scan::blanks(text, pos);
        if (pos >= text.size() || text[pos] == '}') break;
        Document::Entry e;
        e.key = scan::key_path(text, pos);
        scan::blanks(text, pos);
        ++pos;  // '='
        scan::blanks(text, pos);
        const auto begin = pos;
        scan::value(text, pos, true);
        e.text = render_key_path(e.key) + " = ";
        e.value_begin = e.text.size();
        e.text += text.substr(begin, pos - begin);
        e.value_end = e.text.size();
        e.text += eol;
        out.push_back(std::move(e));
        scan::blanks(text, pos);
        if (pos < text.size() && text[pos] == ',') ++pos;
    }
    return out;
}

void erase_key(std::vector<Document::Entry>& entries, std::string_view key) {
    std::erase_if(entries, [&](const Document::Entry& e) { return e.key.front() == key; });
}

}  // namespace

Result<Document> Document::parse(std::string_view text) {
    auto values = parse_values(text);
    if (!values) return std::unexpected(values.error());

    Document d;
    d.values_ = std::move(*values);
    if (const auto lf = text.find('\n'); lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r')
        d.eol_ = "\r\n";

    // A byte-order mark stays at the top whatever moves.
    if (text.starts_with("\xEF\xBB\xBF")) d.byte_order_mark_ = text.substr(0, 3);
    std::size_t pos = d.byte_order_mark_.size(), pending = pos;
    while (pos < text.size()) {
        const auto line_start = pos;
        scan::blanks(text, pos);
        if (pos >= text.size() || text[pos] == '#' || text[pos] == '\n' || at(text, pos, "\r\n")) {
            scan::line_end(text, pos);
            continue;
        }
        std::string prefix(text.substr(pending, line_start - pending));
        if (text[pos] == '[') {
            Table t;
            t.prefix = std::move(prefix);
            t.array = at(text, pos, "[[");
            pos += t.array ? 2 : 1;
            t.path = scan::key_path(text, pos);
            scan::blanks(text, pos);
            pos += t.array ? 2 : 1;
            scan::line_end(text, pos);
            t.header = text.substr(line_start, pos - line_start);
            d.tables_.push_back(std::move(t));
        } else {
            Entry e;
            e.prefix = std::move(prefix);
            e.key = scan::key_path(text, pos);
            scan::blanks(text, pos);
            ++pos;  // '='
            scan::blanks(text, pos);
            e.value_begin = pos - line_start;
            scan::value(text, pos);
            e.value_end = pos - line_start;
            scan::line_end(text, pos);
            e.text = text.substr(line_start, pos - line_start);
            (d.tables_.empty() ? d.root_ : d.tables_.back().entries).push_back(std::move(e));
        }
        if (pos == line_start) ++pos;  // never stall on text the scanner does not expect
        pending = pos;
    }
    d.trailer_ = text.substr(pending);
    return d;
}

std::string Document::render() const {
    std::string out = byte_order_mark_;
    const auto put = [&](const std::string& piece) {
        if (piece.empty()) return;
        // A line that ended the file without a line break gets one when more follows.
        if (out.size() > byte_order_mark_.size() && out.back() != '\n') out += eol_;
        out += piece;
    };
    for (const auto& e : root_) put(e.prefix), put(e.text);
    for (const auto& t : tables_) {
        put(t.prefix);
        put(t.header);
        for (const auto& e : t.entries) put(e.prefix), put(e.text);
    }
    put(trailer_);
    return out;
}

Result<std::reference_wrapper<const ::toml::table>> Document::values() const {
    if (!values_) values_ = parse_values(render());
    if (!*values_) return fail("an edit of config.toml produced invalid TOML", values_->error());
    return std::cref(**values_);
}

void Document::edited() { values_.reset(); }

std::string Document::adapt(std::string_view text) const {
    if (eol_ == "\n") return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

Document::Entry Document::make_entry(std::string_view prefix, std::string_view key, const Value& value) const {
    Entry e;
    e.prefix = prefix;
    e.key = {std::string(key)};
    e.text = render_key(key) + " = ";
    e.value_begin = e.text.size();
    e.text += render_value(value);
    e.value_end = e.text.size();
    e.text += eol_;
    return e;
}

std::vector<Document::Entry>* Document::body(const KeyPath& table, std::size_t nth) {
    return const_cast<std::vector<Entry>*>(std::as_const(*this).body(table, nth));
}

const std::vector<Document::Entry>* Document::body(const KeyPath& table, std::size_t nth) const {
    if (table.empty()) return &root_;
    for (const auto& t : tables_)
        if (t.path == table && nth-- == 0) return &t.entries;
    return nullptr;
}

std::size_t Document::subtree_end(const KeyPath& path) const {
    for (std::size_t i = tables_.size(); i > 0; --i)
        if (starts_with(tables_[i - 1].path, path)) return i;
    return tables_.size();
}

const ::toml::node* Document::node_at(const KeyPath& path) const {
    const auto root = values();
    if (!root) return nullptr;
    const ::toml::node* node = &root->get();
    for (const auto& part : path) {
        if (const auto* array = node->as_array(); array && array->is_array_of_tables() && !array->empty())
            node = &array->back();
        const auto* table = node->as_table();
        if (!table) return nullptr;
        node = table->get(part);
        if (!node) return nullptr;
    }
    return node;
}

// Whether a header below `parent` adds to it: every level is absent, a table that is
// not written inline, or an array of tables written with headers.
bool Document::header_may_extend(const KeyPath& parent) const {
    for (std::size_t depth = 1; depth <= parent.size(); ++depth) {
        const KeyPath level(parent.begin(), parent.begin() + static_cast<std::ptrdiff_t>(depth));
        const auto* node = node_at(level);
        if (!node) return true;
        if (node->is_array_of_tables() ? array_table_count(level) == 0 : !node->is_table() || node->as_table()->is_inline())
            return false;
    }
    return true;
}

bool Document::root_contains(std::string_view key) const {
    return std::ranges::any_of(root_, [&](const Entry& e) { return e.key.front() == key; }) ||
           std::ranges::any_of(tables_, [&](const Table& t) { return t.path.front() == key; });
}

bool Document::set(const KeyPath& table, std::string_view key, const Value& value, std::string_view new_prefix,
                   std::size_t nth) {
    // Tables under the key give way to the value (within an entry of an array of
    // tables they are left to the caller).
    if (table.empty() || (has_table(table) && nth == 0)) {
        KeyPath under = table;
        under.emplace_back(key);
        std::erase_if(tables_, [&](const Table& t) { return starts_with(t.path, under); });
    }
    auto* entries = body(table, nth);
    if (!entries) return false;
    const auto found = std::ranges::find_if(*entries, [&](const Entry& e) { return e.key.front() == key; });
    if (found == entries->end()) {
        entries->push_back(make_entry(adapt(new_prefix), key, value));
    } else {
        // The first line under the key takes the value; dotted keys below it go.
        auto replaced = make_entry(found->prefix, key, value);
        const auto at = found - entries->begin();
        erase_key(*entries, key);
        entries->insert(entries->begin() + at, std::move(replaced));
    }
    edited();
    return true;
}

bool Document::remove(const KeyPath& table, std::string_view key, std::size_t nth) {
    bool removed = false;
    if (table.empty()) removed = std::erase_if(tables_, [&](const Table& t) { return t.path.front() == key; }) > 0;
    if (auto* entries = body(table, nth))
        removed = std::erase_if(*entries, [&](const Entry& e) { return e.key.front() == key; }) > 0 || removed;
    if (removed) edited();
    return removed;
}

std::optional<std::string> Document::key_prefix(const KeyPath& table, std::string_view key, std::size_t nth) const {
    const auto* entries = body(table, nth);
    if (!entries) return std::nullopt;
    for (const auto& e : *entries)
        if (e.key.front() == key) return e.prefix;
    return std::nullopt;
}

bool Document::set_key_prefix(const KeyPath& table, std::string_view key, std::string_view prefix, std::size_t nth) {
    auto* entries = body(table, nth);
    if (!entries) return false;
    for (auto& e : *entries)
        if (e.key.front() == key) {
            e.prefix = adapt(prefix);
            edited();  // a prefix is text too: the values are read anew
            return true;
        }
    return false;
}

bool Document::has_table(const KeyPath& path) const {
    return std::ranges::any_of(tables_, [&](const Table& t) { return !t.array && t.path == path; });
}

bool Document::insert_table(const KeyPath& path, std::string_view prefix) {
    if (path.empty() || node_at(path)) return false;
    const KeyPath parent(path.begin(), path.end() - 1);
    if (!header_may_extend(parent)) return false;
    const auto where = parent.empty() ? tables_.size() : subtree_end(parent);
    tables_.insert(tables_.begin() + static_cast<std::ptrdiff_t>(where),
                   Table{adapt(prefix), path, false, "[" + render_key_path(path) + "]" + eol_, {}});
    edited();
    return true;
}

bool Document::remove_table(const KeyPath& path) {
    if (path.empty()) return false;
    bool removed = std::erase_if(tables_, [&](const Table& t) { return starts_with(t.path, path); }) > 0;
    const KeyPath parent(path.begin(), path.end() - 1);
    if (auto* entries = body(parent, 0))
        removed = std::erase_if(*entries, [&](const Entry& e) { return e.key.front() == path.back(); }) > 0 || removed;
    if (removed) edited();
    return removed;
}

std::optional<std::string> Document::table_prefix(const KeyPath& path, std::size_t nth) const {
    for (const auto& t : tables_)
        if (t.path == path && nth-- == 0) return t.prefix;
    return std::nullopt;
}

bool Document::set_table_prefix(const KeyPath& path, std::string_view prefix, std::size_t nth) {
    for (auto& t : tables_)
        if (t.path == path && nth-- == 0) {
            t.prefix = adapt(prefix);
            edited();  // a prefix is text too: the values are read anew
            return true;
        }
    return false;
}

std::size_t Document::array_table_count(const KeyPath& path) const {
    return static_cast<std::size_t>(std::ranges::count_if(tables_, [&](const Table& t) { return t.array && t.path == path; }));
}

std::optional<std::size_t> Document::append_array_table(const KeyPath& path, std::string_view prefix) {
    if (path.empty()) return std::nullopt;
    const auto index = array_table_count(path);
    const KeyPath parent(path.begin(), path.end() - 1);
    if (const auto* node = node_at(path); node && (index == 0 || !node->is_array_of_tables())) return std::nullopt;
    if (!header_may_extend(parent)) return std::nullopt;
    const bool any = std::ranges::any_of(tables_, [&](const Table& t) { return starts_with(t.path, path); });
    const auto where = any ? subtree_end(path) : parent.empty() ? tables_.size() : subtree_end(parent);
    tables_.insert(tables_.begin() + static_cast<std::ptrdiff_t>(where),
                   Table{adapt(prefix), path, true, "[[" + render_key_path(path) + "]]" + eol_, {}});
    edited();
    return index;
}

std::optional<std::string> Document::first_table_prefix() const {
    for (const auto& t : tables_)
        if (!t.array) return t.prefix;
    return std::nullopt;
}

bool Document::set_first_table_prefix(std::string_view prefix) {
    for (auto& t : tables_)
        if (!t.array) {
            t.prefix = adapt(prefix);
            edited();  // a prefix is text too: the values are read anew
            return true;
        }
    return false;
}

bool Document::copy_subtree(const Document& source, std::string_view key) {
    if (root_contains(key)) return false;
    bool copied = false;
    for (const auto& e : source.root_)
        if (e.key.front() == key) root_.push_back(e), copied = true;
    for (const auto& t : source.tables_)
        if (t.path.front() == key) tables_.push_back(t), copied = true;
    if (copied) edited();
    return copied;
}

bool Document::copy_table_keys(const Document& source, std::string_view from, const KeyPath& to) {
    auto* target = body(to, 0);
    if (!target || to.empty()) return false;
    std::vector<Entry> entries;
    for (const auto& e : source.root_) {
        if (e.key.front() != from) continue;
        const std::string_view value = std::string_view(e.text).substr(e.value_begin, e.value_end - e.value_begin);
        if (e.key.size() == 1) {
            if (value.starts_with('{')) std::ranges::move(inline_entries(value, eol_), std::back_inserter(entries));
            continue;
        }
        Entry sub;
        sub.prefix = e.prefix;
        sub.key.assign(e.key.begin() + 1, e.key.end());
        sub.text = render_key_path(sub.key) + " = ";
        sub.value_begin = sub.text.size();
        sub.text += value;
        sub.value_end = sub.text.size();
        sub.text += eol_;
        entries.push_back(std::move(sub));
    }
    for (const auto& t : source.tables_)
        if (!t.array && t.path == KeyPath{std::string(from)}) entries.insert(entries.end(), t.entries.begin(), t.entries.end());
    for (auto& e : entries) {
        erase_key(*target, e.key.front());
        target->push_back(std::move(e));
    }
    edited();
    return true;
}

}  // namespace tovrick::config::toml
