#include "config/toml_document.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace tovrick::config::toml {
namespace {

using config::testing::python_toml;
using config::testing::read_fixture;

Document parsed(std::string_view text) {
    auto d = Document::parse(text);
    EXPECT_TRUE(d) << (d ? "" : d.error().text());
    return d ? std::move(*d) : Document::parse("").value();
}

// The rendered document must be TOML to toml++ and to Python's reader; returns the latter's view.
nlohmann::json checked(const Document& d) {
    const auto text = d.render();
    EXPECT_TRUE(parse_values(text)) << text;
    auto json = python_toml(text);
    EXPECT_FALSE(json.is_null()) << text;
    return json;
}

const char* const corpus[] = {"crlf.toml", "strings.toml", "arrays.toml", "tables.toml"};

TEST(TomlDocument, UneditedCorpusRendersByteForByte) {
    for (const auto* name : corpus) {
        const auto text = read_fixture(std::string("corpus/") + name);
        EXPECT_EQ(parsed(text).render(), text) << name;
    }
}

TEST(TomlDocument, EveryEditOfTheCorpusStaysValidForBothReaders) {
    for (const auto* name : corpus) {
        SCOPED_TRACE(name);
        auto d = parsed(read_fixture(std::string("corpus/") + name));
        const auto original = python_toml(d.render());

        d.set({}, "theme", "dark", "\n# theme\n");
        auto j = checked(d);
        EXPECT_EQ(j["theme"], "dark");

        d.set({}, "theme", "light");
        d.set({}, "count", 7);
        d.set({}, "flag", false);
        j = checked(d);
        EXPECT_EQ(j["theme"], "light");
        EXPECT_EQ(j["count"], 7);

        d.insert_table({"server_trust"}, "\n# trust\n");
        d.set({"server_trust"}, "fp", "00ff");
        const auto n = d.append_array_table({"host", "paired"});
        ASSERT_TRUE(n);
        d.set({"host", "paired"}, "key", "cc", {}, *n);
        d.set({"host", "paired"}, "since", *DateTime::from(std::chrono::sys_seconds{std::chrono::seconds{1700000000}}), {}, *n);
        j = checked(d);
        EXPECT_EQ(j["server_trust"]["fp"], "00ff");
        EXPECT_EQ(j["host"]["paired"].back()["key"], "cc");
        EXPECT_EQ(j["host"]["paired"].back()["since"], "2023-11-14 22:13:20+00:00");

        // Everything the edits did not touch reads as before.
        for (const auto& [key, value] : original.items()) {
            if (key != "host") {
                EXPECT_EQ(j[key], value) << key;
            }
        }

        d.remove({}, "count");
        d.remove_table({"server_trust"});
        j = checked(d);
        EXPECT_FALSE(j.contains("count"));
        EXPECT_FALSE(j.contains("server_trust"));
    }
}



struct RootEdit {
    const char* name;
    const char* before;
    const char* key;
    Value value;
    const char* new_prefix;
    const char* after;
};

TEST(TomlDocument, RootEditsTouchOnlyTheirLine) {
    const RootEdit edits[] = {
        {"a value keeps its prefix and place, not its line comment",
         "# top\na = 1\n\n# about b\nb = \"old\"   # gone with the value\nc = 3\n", "b", "new", "",
         "# top\na = 1\n\n# about b\nb = \"new\"\nc = 3\n"},
        {"new keys go before the tables", "a = 1\n\n[t]\nx = 1\n", "b", true, "\n# b\n",
         "a = 1\n\n# b\nb = true\n\n[t]\nx = 1\n"},
        {"a byte-order mark stays on top", "\xEF\xBB\xBF# c\ntheme = \"light\"\n", "theme", "dark", "",
         "\xEF\xBB\xBF# c\ntheme = \"dark\"\n"},
        {"a last line without a line break gets one", "a = 1", "b", 2, "", "a = 1\nb = 2\n"},
    };
    for (const auto& e : edits) {
        auto d = parsed(e.before);
        d.set({}, e.key, e.value, e.new_prefix);
        EXPECT_EQ(d.render(), e.after) << e.name;
    }
}

TEST(TomlDocument, OutsideTextCannotAddKeysOrTables) {
    const std::string evil = "x\"\nevil = 1\n[pwn]\n\\u0000 \x01 \x7f \xff";
    auto d = parsed("name = \"a\"\n");
    d.set({}, "name", evil);
    const auto j = checked(d);
    EXPECT_EQ(j.size(), 1u);
    EXPECT_EQ(j["name"], "x\"\nevil = 1\n[pwn]\n\\u0000 \x01 \x7f \xEF\xBF\xBD");
}

TEST(TomlDocument, KeysThatNeedQuotingAreQuoted) {
    auto d = parsed("");
    d.set({}, "with space", 1);
    d.set({}, "dot.ted", 2);
    d.set({}, "", 3);
    const auto j = checked(d);
    EXPECT_EQ(j["with space"], 1);
    EXPECT_EQ(j["dot.ted"], 2);
    EXPECT_EQ(j[""], 3);
}

TEST(TomlDocument, DateTimesBeyondYear9999CannotBeMade) {
    using namespace std::chrono;
    EXPECT_TRUE(DateTime::from(sys_days{year{9999} / 12 / 31} + hours{23}));
    EXPECT_FALSE(DateTime::from(sys_days{year{10000} / 1 / 1}));
    EXPECT_FALSE(DateTime::from(sys_days{year{0} / 12 / 31}));
    EXPECT_EQ(render_value(*DateTime::from(sys_days{year{2024} / 1 / 2} + hours{3} + minutes{4} + seconds{5})),
              "2024-01-02T03:04:05Z");
}

TEST(TomlDocument, ArraysAndInlineTablesRender) {
    auto d = parsed("");
    d.set({}, "keys", Array{"a", "b"});
    d.set({}, "point", InlineTable{{"x", 1}, {"name", "n"}});
    d.set({}, "none", Array{});
    EXPECT_EQ(d.render(), "keys = [\"a\", \"b\"]\npoint = { x = 1, name = \"n\" }\nnone = []\n");
    checked(d);
}

TEST(TomlDocument, NestedArrayOfTablesEntriesGoAfterTheLastEntryAndItsSubTables) {
    auto d = parsed(read_fixture("corpus/tables.toml"));
    EXPECT_EQ(d.array_table_count({"host", "paired"}), 2u);
    const auto n = d.append_array_table({"host", "paired"}, "\n");
    ASSERT_EQ(n, 2u);
    d.set({"host", "paired"}, "key", "cc", {}, *n);
    const auto text = d.render();
    EXPECT_LT(text.find("note = \"sub-table"), text.find("key = \"cc\""));
    EXPECT_LT(text.find("key = \"cc\""), text.find("[ controller ]"));
    const auto j = checked(d);
    ASSERT_EQ(j["host"]["paired"].size(), 3u);
    EXPECT_EQ(j["host"]["paired"][1]["extra"]["note"], "sub-table of the second entry");

    // A first entry of a new nested array goes right after its parent's tables.
    d.append_array_table({"controller", "old"});
    d.set({"controller", "old"}, "k", 1);
    EXPECT_EQ(checked(d)["controller"]["old"][0]["k"], 1);
}

TEST(TomlDocument, HeadersThatWouldRedefineAValueAreRefused) {
    const std::pair<const char*, KeyPath> tables[] = {
        {"a = 1\n", {"a"}},           {"a = 1\n", {"a", "b"}},    {"a = { b = 1 }\n", {"a", "c"}},
        {"[a.b]\nx = 1\n", {"a", "b"}}, {"a = [{ b = 1 }]\n", {"a", "c"}},
    };
    for (const auto& [text, path] : tables) {
        auto d = parsed(text);
        EXPECT_FALSE(d.insert_table(path)) << text;
        EXPECT_FALSE(d.append_array_table(path)) << text;
        EXPECT_EQ(d.render(), text);
    }
    // An implicit table takes a header of its own, a table defined by dotted keys a sub-table.
    auto implicit = parsed("[a.b]\nx = 1\n");
    EXPECT_TRUE(implicit.append_array_table({"a", "c"}));
    auto dotted = parsed("a.b = 1\n");
    EXPECT_TRUE(dotted.insert_table({"a", "c"}));
    checked(implicit);
    checked(dotted);
}

TEST(TomlDocument, AValueInATableReplacesItsSubTable) {
    auto d = parsed("[t]\nx = 1\n[t.k]\ny = 2\n[t.k.deep]\nz = 3\n[u]\n");
    d.set({"t"}, "k", "flat");
    EXPECT_EQ(checked(d), nlohmann::json::parse(R"({"t":{"x":1,"k":"flat"},"u":{}})"));
}

TEST(TomlDocument, RemovingATableTakesItsSubTablesAndAnyFormOfIt) {
    auto d = parsed(read_fixture("corpus/tables.toml"));
    EXPECT_TRUE(d.remove_table({"host"}));
    EXPECT_TRUE(d.remove_table({"device"}));
    auto j = checked(d);
    EXPECT_FALSE(j.contains("host"));
    EXPECT_FALSE(j.contains("device"));
    EXPECT_TRUE(j.contains("controller"));

    auto inline_form = parsed("t = { a = 1 }\nu.v = 2\n");
    EXPECT_TRUE(inline_form.remove_table({"t"}));
    EXPECT_TRUE(inline_form.remove_table({"u"}));
    EXPECT_EQ(inline_form.render(), "");
}

TEST(TomlDocument, ARootValueReplacesATableOfTheSameName) {
    auto d = parsed("a = 1\n[server_trust]\nfp = \"x\"\n[server_trust.sub]\ny = 1\n");
    d.set({}, "server_trust", "plain");
    EXPECT_EQ(checked(d), nlohmann::json::parse(R"({"a":1,"server_trust":"plain"})"));

    auto dotted = parsed("x = 0\n# about a\na.b = 1\ny = 2\na.c = 3\n");
    dotted.set({}, "a", "flat");
    EXPECT_EQ(dotted.render(), "x = 0\n# about a\na = \"flat\"\ny = 2\n");
}

TEST(TomlDocument, LeadingCommentsCanBeReadAndWritten) {
    auto d = parsed("# one\na = 1\n\n# table\n[t]\n# inner\nb = 2\n");
    EXPECT_EQ(d.key_prefix({}, "a"), "# one\n");
    EXPECT_EQ(d.key_prefix({"t"}, "b"), "# inner\n");
    EXPECT_EQ(d.table_prefix({"t"}), "\n# table\n");
    EXPECT_FALSE(d.key_prefix({}, "zzz"));
    d.set_key_prefix({"t"}, "b", "# changed\n");
    d.set_table_prefix({"t"}, "\n");
    EXPECT_EQ(d.render(), "# one\na = 1\n\n[t]\n# changed\nb = 2\n");
}

TEST(TomlDocument, NewTextFollowsTheFileLineEndings) {
    auto d = parsed(read_fixture("corpus/crlf.toml"));
    EXPECT_EQ(d.line_ending(), "\r\n");
    d.set({}, "theme", "dark", "\n# theme\n");
    d.insert_table({"t"}, "\n# t\n");
    const auto text = d.render();
    EXPECT_NE(text.find("\r\n# theme\r\ntheme = \"dark\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n# t\r\n[t]\r\n"), std::string::npos);
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) EXPECT_EQ(text[i - 1], '\r');
}



TEST(TomlDocument, SubtreesCopyWithTheirCommentsAndFormatting) {
    const auto source = parsed(read_fixture("corpus/tables.toml"));
    auto d = parsed("a = 1\n");
    EXPECT_TRUE(d.copy_subtree(source, "host"));
    EXPECT_TRUE(d.copy_subtree(source, "device"));
    EXPECT_FALSE(d.copy_subtree(source, "host"));  // already there
    EXPECT_FALSE(d.copy_subtree(source, "missing"));
    const auto text = d.render();
    EXPECT_NE(text.find("key = \"k\"   # protected\n"), std::string::npos);
    EXPECT_NE(text.find("# the first paired controller\n[[host.paired]]\n"), std::string::npos);
    const auto j = checked(d);
    EXPECT_EQ(j["host"], python_toml(source.render())["host"]);
    EXPECT_EQ(j["device"].size(), 2u);
}

TEST(TomlDocument, TableKeysCopyFromEveryFormOfTheTable) {
    for (const std::string_view form : {"[code]\n# c\ncode = 12\nsecret = \"s\"\n", "code = { code = 12, secret = \"s\" }\n",
                                        "code.code = 12\ncode.secret = \"s\"\n"}) {
        SCOPED_TRACE(form);
        const auto source = parsed(form);
        auto d = parsed("x = 1\n\n# code table\n[code]\n");
        EXPECT_TRUE(d.copy_table_keys(source, "code", {"code"}));
        const auto j = checked(d);
        EXPECT_EQ(j["code"], nlohmann::json::parse(R"({"code":12,"secret":"s"})"));
        EXPECT_EQ(d.table_prefix({"code"}), "\n# code table\n");
    }
}

TEST(TomlDocument, InvalidTextGivesTheParsersError) {
    const auto d = Document::parse("a = 1\nb = \n");
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().text().find("(line 2, column"), std::string::npos) << d.error().text();
    EXPECT_FALSE(Document::parse("a = 1\na = 2\n"));
}

// An edit that leaves broken text must read as an error, never as an empty table.
TEST(TomlDocument, AnEditThatBreaksTheTextMakesTheValuesAnError) {
    auto d = parsed("a = 1\n");
    ASSERT_TRUE(d.values());
    ASSERT_TRUE(d.set_key_prefix({}, "a", "a = 2\n"));
    const auto values = d.values();
    ASSERT_FALSE(values);
    EXPECT_TRUE(values.error().text().starts_with("an edit of config.toml produced invalid TOML")) << values.error().text();
    EXPECT_FALSE(d.root_contains("b"));
}

}  // namespace
}  // namespace tovrick::config::toml
