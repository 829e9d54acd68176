#include <gtest/gtest.h>

#include "host/session/state_notices.hpp"
#include "session_rig.hpp"

namespace tovrick::host {
namespace {

namespace hm = proto::host_msg;
using testing::SessionRig;

hm::Mic mic(std::uint64_t state, std::optional<std::string> detail = std::nullopt) {
    return {proto::MicState::from_wire(state), std::move(detail)};
}

TEST(StateNotices, EachStateIsSentOnlyWhenItDiffersFromTheLastSent) {
    SessionRig rig;
    StateNotices& n = rig.session.notices;
    const hm::Gamepad ready{proto::GamepadStateValue::ready, std::nullopt};
    // Each call in order, and whether the controller sees a message for it.
    struct Row {
        const char* what;
        std::function<Result<void>()> call;
        bool sent;
    };
    const std::vector<Row> rows{
        {"first microphone state", [&] { return send_mic_state(n, mic(2)); }, true},
        {"same state again", [&] { return send_mic_state(n, mic(2)); }, false},
        {"detail appears", [&] { return send_mic_state(n, mic(2, "usb")); }, true},
        {"same detail", [&] { return send_mic_state(n, mic(2, "usb")); }, false},
        {"detail differs in one byte", [&] { return send_mic_state(n, mic(2, "usB")); }, true},
        {"unknown number", [&] { return send_mic_state(n, mic(40, "usB")); }, true},
        {"same unknown number", [&] { return send_mic_state(n, mic(40, "usB")); }, false},
        {"another unknown number", [&] { return send_mic_state(n, mic(41, "usB")); }, true},
        {"first gamepad state", [&] { return send_gamepad_state(n, ready); }, true},
        {"gamepad state again", [&] { return send_gamepad_state(n, ready); }, false},
        {"first extension state", [&] { return send_extension_state(n, proto::ExtensionStateValue::off); }, true},
        {"same extension state", [&] { return send_extension_state(n, proto::ExtensionStateValue::off); }, false},
        {"unknown extension state",
         [&] { return send_extension_state(n, proto::ExtensionState::from_wire(6)); }, true},
        {"another unknown extension state",
         [&] { return send_extension_state(n, proto::ExtensionState::from_wire(7)); }, true},
        {"privacy before the manager published one", [&] { return send_privacy_state(n, rig.manager); }, false},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(row.call()) << row.what;
        EXPECT_EQ(rig.drain().size(), row.sent ? 1u : 0u) << row.what;
    }
    rig.manager.privacy.set(hm::Privacy{proto::PrivacyStateValue::off, std::nullopt});
    ASSERT_TRUE(send_privacy_state(n, rig.manager));
    ASSERT_TRUE(send_privacy_state(n, rig.manager));
    EXPECT_EQ(rig.drain(), (std::vector<proto::HostMsg>{*rig.manager.privacy.get()}));
}

TEST(StateNotices, ARefusedStateIsSentAgainByTheNextCall) {
    SessionRig rig;
    StateNotices& n = rig.session.notices;
    rig.manager.privacy.set(hm::Privacy{proto::PrivacyStateValue::on, std::nullopt});
    const hm::Gamepad failed{proto::GamepadStateValue::failed, "no driver"};
    rig.fill_queue();
    EXPECT_FALSE(send_mic_state(n, mic(4)));
    EXPECT_FALSE(send_privacy_state(n, rig.manager));
    EXPECT_FALSE(send_gamepad_state(n, failed));
    EXPECT_FALSE(send_extension_state(n, proto::ExtensionStateValue::on));
    rig.drain();  // the writer empties the queue

    ASSERT_TRUE(send_mic_state(n, mic(4)));
    ASSERT_TRUE(send_privacy_state(n, rig.manager));
    ASSERT_TRUE(send_gamepad_state(n, failed));
    ASSERT_TRUE(send_extension_state(n, proto::ExtensionStateValue::on));
    EXPECT_EQ(rig.drain(), (std::vector<proto::HostMsg>{mic(4), *rig.manager.privacy.get(), failed,
                                                         hm::Extension{proto::ExtensionStateValue::on}}));
}

TEST(StateNotices, AViewOnlySessionNeverSendsTheExtensionState) {
    SessionRig rig(true);
    for (auto state : {proto::ExtensionStateValue::off, proto::ExtensionStateValue::on})
        ASSERT_TRUE(send_extension_state(rig.session.notices, state));
    EXPECT_TRUE(rig.drain().empty());
    EXPECT_FALSE(rig.session.notices.extension);
}

TEST(DropGamepadEvents, KeepsTheOtherEventsInOrder) {
    namespace ie = proto::input_event;
    const std::vector<proto::InputEvent> plain{ie::Key{}, ie::ReleaseAll{}, ie::Text{"a"}};
    EXPECT_EQ(drop_gamepad_events(plain), plain);
    const std::vector<proto::InputEvent> mixed{ie::Gamepad{}, ie::Key{}, ie::GamepadRemoved{1}, ie::ReleaseAll{},
                                               ie::Gamepad{}};
    EXPECT_EQ(drop_gamepad_events(mixed), (std::vector<proto::InputEvent>{ie::Key{}, ie::ReleaseAll{}}));
    EXPECT_TRUE(drop_gamepad_events({ie::Gamepad{}}).empty());
}

}  // namespace
}  // namespace tovrick::host
