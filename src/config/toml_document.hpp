#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "base/error.hpp"
#include "config/toml_value.hpp"

namespace tovrick::config::toml {

// Checks the text with toml++; the error is the parser's own description and position.
Result<::toml::table> parse_values(std::string_view text);

// A TOML document edited in place. Every item keeps its raw text: the comment and
// blank lines before it (its prefix), the key, the spacing, the value and the comment
// on its line. An unedited document renders byte for byte as it was read; an edit
// rewrites only the item it touches.
class Document {
public:
    // Validates with toml++ first, so the structure scan may rely on well-formed text.
    static Result<Document> parse(std::string_view text);

    std::string render() const;
    // The values as toml++ reads them, refreshed after edits; an error when an edit left
    // text that is not valid TOML.
    Result<std::reference_wrapper<const ::toml::table>> values() const;

    // A table is named by its header path; the root is the empty path. `nth` picks
    // one entry of an array of tables ([[path]]), counted from 0. Prefixes are given
    // with line feeds and written with the file's own line endings.

    // Whether the root holds anything under `key`: a key, a dotted key or a table.
    bool root_contains(std::string_view key) const;
    // Number of plain root keys (everything before the first table header).
    std::size_t root_key_count() const noexcept { return root_.size(); }

    // Sets `key` in a table that exists. An existing key keeps its position and its
    // prefix and is written in the default form (key, " = ", value); a new one is
    // appended to the table's keys with `new_prefix` in front. Tables below the key
    // give way to the value (inside an entry of an array of tables that is left to the
    // caller). False when the table does not exist.
    bool set(const KeyPath& table, std::string_view key, const Value& value, std::string_view new_prefix = {},
             std::size_t nth = 0);
    // Appends `item` to the array that the plain key `key` of an existing table holds,
    // keeping the array's layout (one element per line, comments, a trailing comma).
    // False, and nothing done, when the key holds no array written as such.
    bool append_to_array(const KeyPath& table, std::string_view key, const Value& item);
    // Removes `key` (and dotted keys below it) with its prefix; true when something went.
    bool remove(const KeyPath& table, std::string_view key, std::size_t nth = 0);

    // The prefix of a key, or nothing when the key is not there.
    std::optional<std::string> key_prefix(const KeyPath& table, std::string_view key, std::size_t nth = 0) const;
    bool set_key_prefix(const KeyPath& table, std::string_view key, std::string_view prefix, std::size_t nth = 0);

    // Standard tables ([path]).
    bool has_table(const KeyPath& path) const;
    // Adds an empty [path] after its parent's tables (at the end for a top-level one).
    // False, and nothing done, when anything is already under the path or a parent is
    // not a table that a header can extend.
    bool insert_table(const KeyPath& path, std::string_view prefix = {});
    // Removes the table or array of tables under `path` with everything below it,
    // whatever form it was written in.
    bool remove_table(const KeyPath& path);
    std::optional<std::string> table_prefix(const KeyPath& path, std::size_t nth = 0) const;
    bool set_table_prefix(const KeyPath& path, std::string_view prefix, std::size_t nth = 0);

    // Arrays of tables ([[path]], nested ones included).
    std::size_t array_table_count(const KeyPath& path) const;
    // Appends an empty [[path]] after the array's last entry, or after its parent;
    // returns its index. Nothing when the path holds anything but an array of tables
    // written with headers, or a parent is not a table a header can extend.
    std::optional<std::size_t> append_array_table(const KeyPath& path, std::string_view prefix = {});

    // The prefix of the first table header of the root that is not an array of tables.
    std::optional<std::string> first_table_prefix() const;
    bool set_first_table_prefix(std::string_view prefix);

    // Copies everything under the root key `key` in `source` (keys, dotted keys,
    // tables and arrays of tables, with their comments and formatting) to the end
    // of this document. Nothing is copied when this document already holds `key`.
    bool copy_subtree(const Document& source, std::string_view key);
    // Copies every key of the table `from` in `source` (a standard table, dotted root
    // keys or an inline table) into the existing table `to`, replacing equal keys.
    bool copy_table_keys(const Document& source, std::string_view from, const KeyPath& to);

    // The line ending new text is written with: the file's own, or a line feed.
    const std::string& line_ending() const noexcept { return eol_; }

    struct Entry {
        std::string prefix;
        KeyPath key;
        std::string text;  // from the key to the end of its line, line break included
        std::size_t value_begin = 0, value_end = 0;
    };
    struct Table {
        std::string prefix;
        KeyPath path;
        bool array = false;
        std::string header;  // the header line, line break included
        std::vector<Entry> entries;
    };

    // The plain root keys in file order.
    const std::vector<Entry>& root_entries() const noexcept { return root_; }

private:
    std::vector<Entry>* body(const KeyPath& table, std::size_t nth);
    const std::vector<Entry>* body(const KeyPath& table, std::size_t nth) const;
    std::size_t subtree_end(const KeyPath& path) const;
    const ::toml::node* node_at(const KeyPath& path) const;
    bool header_may_extend(const KeyPath& parent) const;
    std::string adapt(std::string_view text) const;
    Entry make_entry(std::string_view prefix, std::string_view key, const Value& value) const;
    void edited();

    std::vector<Entry> root_;
    std::vector<Table> tables_;
    std::string trailer_;
    std::string byte_order_mark_;
    std::string eol_ = "\n";
    mutable std::optional<Result<::toml::table>> values_;
};

}  // namespace tovrick::config::toml
