// The link starts libsodium itself, so sealing never runs on its slow portable code.
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>
#include <sodium.h>

#include "link/secure/key_schedule.hpp"
#include "link/secure/opener.hpp"
#include "link/secure/sealer.hpp"

namespace tovrick::link {
namespace {

// sodium_init() answers 1 when it had already run in this process.
[[noreturn]] void exit_with_sodium_state() { std::exit(sodium_init() == 1 ? 0 : 1); }

TEST(SodiumStart, TheFirstSealerOrOpenerStartsLibsodium) {
    // Each case runs in a fresh process of this binary, where nothing has touched libsodium.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::pair<const char*, std::function<void()>>> cases{
        {"sealer", [] { Sealer sealer{Key32{}}; }},
        {"opener", [] { Opener opener(Key32{}, ReplayMode::Strict); }},
        {"session keys", [] {
             HandshakeOutcome outcome{"000-000", 1, Key32{}, Key32{}, {}, {}};
             auto keys = derive_session_subkeys(std::move(outcome));
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EXIT((make(), exit_with_sodium_state()), testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace tovrick::link
