/*
 * Points the secret store at a key file and machine identity in the test's directory, and drops
 * that override before the base class tears down.
 */
#include "secret_fixture.hpp"

#include <fstream>

#include "platform/secret_store/secret_store.hpp"

namespace tovrick::config::testing {

void SecretTest::SetUp() {
    ConfigTest::SetUp();
    write_machine_id("0123456789abcdef0123456789abcdef");
    use_key_file(key_file());
}

void SecretTest::TearDown() {
    platform::use_secret_store_files(std::nullopt);
    ConfigTest::TearDown();
}

void SecretTest::use_key_file(const std::filesystem::path& key_file) const {
    platform::use_secret_store_files(platform::SecretStoreFiles{key_file, machine_id()});
}

void SecretTest::write_machine_id(std::string_view id) const {
    // Truncating replaces the old id, so a test can change computers midway.
    std::ofstream(machine_id(), std::ios::trunc) << id << "\n";
}

}  // namespace tovrick::config::testing
