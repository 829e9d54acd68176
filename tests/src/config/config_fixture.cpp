#include "config_fixture.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tovrick::config::testing {

void ConfigTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrick-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    use_context();
}

void ConfigTest::TearDown() {
    // A watcher of this test must not outlive its directory.
    auto ctx = context();
    freeze_settings();
    for (int i = 0; i < 500 && ctx->watchers().load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds{10});
    EXPECT_EQ(ctx->watchers().load(), 0);
    reset_context();
    std::filesystem::remove_all(dir_);
}

void ConfigTest::use_context(std::uint16_t system_language, std::chrono::milliseconds watch_interval) {
    reset_context(ContextOptions{dir_, [system_language] { return system_language; }, watch_interval});
}

void ConfigTest::write_file(std::string_view text) const {
    std::ofstream out(path(), std::ios::binary | std::ios::trunc);
    out << text;
}

std::optional<std::string> ConfigTest::read_file() const {
    std::ifstream in(path(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string read_fixture(std::string_view name) {
    const auto path = std::filesystem::path(TOVRICK_SOURCE_DIR) / "tests/fixtures/config" / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "can't read the fixture " << path.string();
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

nlohmann::json python_toml(std::string_view text) {
    char path[] = "/tmp/tovrick-toml-XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    const std::string command =
        std::string("/usr/bin/python3 -c 'import json,sys,tomllib\n"
                    "try: print(json.dumps(tomllib.load(open(sys.argv[1],\"rb\")), default=str))\n"
                    "except tomllib.TOMLDecodeError: print(\"null\")' ") + path;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    while (const auto n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ::pclose(pipe);
    std::remove(path);
    return nlohmann::json::parse(out);
}

}  // namespace tovrick::config::testing
