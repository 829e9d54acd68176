#include "link/host/pairing_state.hpp"

#include <array>
#include <deque>
#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "proto/hex.hpp"

namespace tovrick::link {
namespace {

std::array<std::uint8_t, 32> key(int n) {
    std::array<std::uint8_t, 32> k{};
    k[30] = static_cast<std::uint8_t>(n >> 8);
    k[31] = static_cast<std::uint8_t>(n);
    return k;
}

// One pairing state with a recorded persistence callback, a counting clock and a
// predictable code source.
struct Rig {
    std::vector<PairingSnapshot> persisted;
    std::int64_t now = 1000;
    int codes = 0;
    std::shared_ptr<PairingState> state;
    std::deque<std::optional<PairingAttempt>> attempts;

    explicit Rig(PairingSnapshot initial = {"123456", {}, false}) {
        state = PairingState::create(
            std::move(initial), [this](const PairingSnapshot& s) { persisted.push_back(s); },
            {[this] { return now++; }, [this] { return "00000" + std::to_string(++codes); }});
    }
    bool begin() {
        auto a = state->begin_attempt();
        const bool got = a.has_value();
        if (got) attempts.push_back(std::move(a));
        return got;
    }
    void abandon() { attempts.pop_front(); }
    bool complete(int n, std::string_view name = "tech") {
        auto a = std::move(attempts.front());
        attempts.pop_front();
        return state->complete_pairing(std::move(*a), key(n), name);
    }
};

enum class Op { begin, begin_refused, abandon, complete, complete_refused, forget, rotate, reset, custom };

struct Step {
    Op op;
    int key = 0;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
    std::size_t persists;
    bool locked;
    std::uint32_t failures;
    std::uint32_t in_flight;
    std::vector<int> paired;  // keys, oldest first
};

void run(Rig& rig, const Step& step) {
    switch (step.op) {
        case Op::begin: ASSERT_TRUE(rig.begin()); break;
        case Op::begin_refused: ASSERT_FALSE(rig.begin()); break;
        case Op::abandon: rig.abandon(); break;
        case Op::complete: ASSERT_TRUE(rig.complete(step.key)); break;
        case Op::complete_refused: ASSERT_FALSE(rig.complete(step.key)); break;
        case Op::forget: rig.state->forget_paired(); break;
        case Op::rotate: rig.state->rotate_pairing_code(); break;
        case Op::reset: rig.state->reset_pairing(); break;
        case Op::custom: rig.state->set_custom_code("my own password", true); break;
    }
}

std::vector<Step> repeat(std::vector<Step> steps, int times) {
    std::vector<Step> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), steps.begin(), steps.end());
    return out;
}

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<Step> fail_once{{Op::begin}, {Op::abandon}};

TEST(PairingStateSequences, CountersLockAndPersistFollowEachOperation) {
    const std::vector<Sequence> table{
        {"five abandons lock and persist once", join({repeat(fail_once, 5), {{Op::begin_refused}}}), 1, true, 5, 0, {}},
        {"four abandons then a success reset failures", join({repeat(fail_once, 4), {{Op::begin}, {Op::complete, 7}}}), 1,
         false, 0, 0, {7}},
        {"three in flight plus two failures refuse a sixth",
         join({repeat(fail_once, 2), {{Op::begin}, {Op::begin}, {Op::begin}, {Op::begin_refused}}}), 0, false, 2, 3, {}},
        {"rotation revokes both attempts in flight",
         {{Op::begin}, {Op::begin}, {Op::rotate}, {Op::complete_refused, 1}, {Op::complete_refused, 2}}, 1, false, 0, 0, {}},
        {"forget keeps the lock", join({repeat(fail_once, 5), {{Op::forget}, {Op::begin_refused}}}), 2, true, 5, 0, {}},
        {"a new code lifts the lock", join({repeat(fail_once, 5), {{Op::rotate}, {Op::begin}}}), 2, false, 0, 1, {}},
        {"reset forgets and lifts the lock", join({{{Op::begin}, {Op::complete, 1}}, repeat(fail_once, 5), {{Op::reset}}}),
         3, false, 0, 0, {}},
        {"a custom code forgets and lifts the lock",
         join({{{Op::begin}, {Op::complete, 1}}, repeat(fail_once, 5), {{Op::custom}}}), 3, false, 0, 0, {}},
        {"a new code while paired keeps the list", {{Op::begin}, {Op::complete, 1}, {Op::rotate}}, 2, false, 0, 0, {1}},
        {"re-pairing a known key moves it to the end",
         {{Op::begin}, {Op::complete, 1}, {Op::begin}, {Op::complete, 2}, {Op::begin}, {Op::complete, 1}}, 3, false, 0, 0,
         {2, 1}},
    };
    for (const auto& seq : table) {
        SCOPED_TRACE(seq.name);
        Rig rig;
        for (const auto& step : seq.steps) run(rig, step);
        const auto counters = rig.state->counters();
        const auto snapshot = rig.state->snapshot();
        EXPECT_EQ(rig.persisted.size(), seq.persists);
        EXPECT_EQ(snapshot.locked, seq.locked);
        EXPECT_EQ(counters.failures, seq.failures);
        EXPECT_EQ(counters.in_flight, seq.in_flight);
        std::vector<std::string> keys;
        for (int k : seq.paired) keys.push_back(proto::to_hex(key(k)));
        std::vector<std::string> got;
        for (const auto& c : snapshot.paired) got.push_back(c.key);
        EXPECT_EQ(got, keys);
        if (!rig.persisted.empty()) {
            EXPECT_EQ(rig.persisted.back(), snapshot);
        }
    }
}

TEST(PairingStateSequences, FifthFailureWarnsWithItsCount) {
    trace::Capture capture;
    Rig rig;
    for (const auto& step : repeat(fail_once, 5)) run(rig, step);
    const auto warnings = capture.with_message("a pairing attempt did not complete");
    ASSERT_EQ(warnings.size(), 5u);
    EXPECT_EQ(*warnings.back().field("failures"), "5");
    EXPECT_TRUE(rig.persisted.back().locked);
}

TEST(PairingStateSequences, AttemptsCarryTheCodeTheyBeganWith) {
    Rig rig;
    ASSERT_TRUE(rig.begin());
    rig.state->rotate_pairing_code();
    EXPECT_EQ(rig.attempts.front()->code(), "123456");
    EXPECT_EQ(rig.state->snapshot().code, "000001");
}

TEST(PairingStateSequences, ListKeepsTheNewest64AndNamesOf64Characters) {
    Rig rig;
    for (int n = 1; n <= 65; ++n) {
        ASSERT_TRUE(rig.begin());
        ASSERT_TRUE(rig.complete(n));
    }
    auto snapshot = rig.state->snapshot();
    ASSERT_EQ(snapshot.paired.size(), 64u);
    EXPECT_EQ(snapshot.paired.front().key, proto::to_hex(key(2)));
    EXPECT_EQ(snapshot.paired.back().key, proto::to_hex(key(65)));
    EXPECT_EQ(snapshot.paired.back().since, 1064);

    std::string wide;
    for (int i = 0; i < 64; ++i) wide += "é";
    const std::vector<std::pair<std::string, std::string>> names{
        {std::string(100, 'n'), std::string(64, 'n')}, {wide, wide}, {wide + "x", wide}};
    for (const auto& [given, kept] : names) {
        ASSERT_TRUE(rig.begin());
        auto a = std::move(rig.attempts.front());
        rig.attempts.pop_front();
        ASSERT_TRUE(rig.state->complete_pairing(std::move(*a), key(1), given));
        EXPECT_EQ(rig.state->snapshot().paired.back().name, kept);
    }
    EXPECT_TRUE(rig.state->contains_paired(key(1)));
    EXPECT_FALSE(rig.state->contains_paired(key(2)));
}

}  // namespace
}  // namespace tovrick::link
