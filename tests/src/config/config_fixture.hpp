#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config_context.hpp"

namespace tovrick::config::testing {

// A fresh directory for config.toml and a fresh process-wide context pointing at it.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Resets the context with this directory and a system language (a Windows language id).
    void use_context(std::uint16_t system_language = 0x0409, std::chrono::milliseconds watch_interval = std::chrono::milliseconds{3000});

    std::filesystem::path path() const { return dir_ / "config.toml"; }
    void write_file(std::string_view text) const;
    std::optional<std::string> read_file() const;

    std::filesystem::path dir_;
};

std::string read_fixture(std::string_view name);

// The text as Python's tomllib reads it, as JSON (date-times as text); null when it
// does not parse. An independent reader for what the editor writes.
nlohmann::json python_toml(std::string_view text);

}  // namespace tovrick::config::testing
