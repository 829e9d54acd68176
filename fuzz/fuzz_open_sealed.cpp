// Arbitrary packets against both opener modes: nothing but an authentic packet may
// move the replay state, and a rejected packet leaves no plaintext behind.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/secure/opener.hpp"
#include "link/secure/sealer.hpp"

using namespace tovrick::link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Key32 key;
    key.bytes.fill(3);
    for (const ReplayMode mode : {ReplayMode::Strict, ReplayMode::Window}) {
        Opener opener(key, mode);
        Sealer sealer(key);
        // Interleave forged packets cut from the input with authentic ones.
        std::size_t at = 0;
        while (at < size) {
            const std::size_t len = std::min<std::size_t>(data[at] % 64, size - at - 1);
            std::vector<std::uint8_t> forged(data + at + 1, data + at + 1 + len);
            at += len + 1;
            const auto expected = opener.expected();
            const auto next = opener.next();
            auto opened = open_sealed(opener, forged);
            if (opened) std::abort();  // a forgery under an unknown key opened
            if (opener.expected() != expected || opener.next() != next) std::abort();

            auto genuine = seal_message(sealer, forged);
            if (!genuine || !open_sealed(opener, *genuine)) std::abort();
        }
    }
    return 0;
}
