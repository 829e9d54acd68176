#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/trace_capture.hpp"
#include "host/session_audit_file.hpp"

namespace tovrick::host {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("audit-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::remove_all(path); }
    ~TempDir() { fs::remove_all(path); }
};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SessionAuditFile, AppendsLinesBesideConfigCreatingTheFolder) {
    TempDir dir;
    SessionAuditFile audit(dir.path / "nested" / "config.toml");
    audit.append("{\"a\":1}\n");
    audit.append("{\"b\":2}\n");
    EXPECT_EQ(read_all(dir.path / "nested" / "session-audit.jsonl"), "{\"a\":1}\n{\"b\":2}\n");
}

TEST(SessionAuditFile, AFailedWriteOnlyWarns) {
    TempDir dir;
    fs::create_directories(dir.path);
    std::ofstream(dir.path / "blocker") << "a file where the folder should be";
    trace::Capture capture;
    SessionAuditFile audit(dir.path / "blocker" / "config.toml");
    audit.append("{}\n");
    const auto warnings = capture.events();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, trace::Level::warn);
    EXPECT_TRUE(warnings[0].message.starts_with("failed to write session audit log: ")) << warnings[0].message;
    EXPECT_EQ(*warnings[0].field("path"), (dir.path / "blocker" / "session-audit.jsonl").string());
}

TEST(SessionAuditFile, NoConfigLocationWritesNothingSilently) {
    trace::Capture capture;
    SessionAuditFile none(std::nullopt);
    none.append("{}\n");
    SessionAuditFile bare(fs::path("config.toml"));
    bare.append("{}\n");
    EXPECT_TRUE(capture.events().empty());
    EXPECT_FALSE(fs::exists("session-audit.jsonl"));
}

}  // namespace
}  // namespace tovrick::host
