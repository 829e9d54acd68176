#pragma once

#include <filesystem>
#include <string_view>

#include "config_fixture.hpp"

namespace tovrick::config::testing {

// A config directory plus this test's own account key file and machine identity.
class SecretTest : public ConfigTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path key_file() const { return dir_ / "account" / "secret.key"; }
    std::filesystem::path machine_id() const { return dir_ / "machine-id"; }
    // Switches to another key file or machine identity, as if on another account or computer.
    void use_key_file(const std::filesystem::path& key_file) const;
    void write_machine_id(std::string_view id) const;
};

}  // namespace tovrick::config::testing
