#pragma once

// Typical session records the decoding benchmarks share: an input batch and a host hello.
#include "proto/controller_msg.hpp"
#include "proto/host_msg.hpp"

namespace tovrick::bench {

inline proto::ControllerMsg input_batch() {
    using namespace proto;
    controller_msg::Input batch{123456789, {}};
    for (int i = 0; i < 10; ++i) {
        switch (i % 5) {
            case 0: batch.events.push_back(input_event::MouseMove{0.25f * (i % 4), 0.5f, 0}); break;
            case 1: batch.events.push_back(input_event::MouseDelta{i, -i}); break;
            case 2: batch.events.push_back(input_event::Key{"ShiftLeft", true}); break;
            case 3: batch.events.push_back(input_event::Wheel{0, -120}); break;
            default: batch.events.push_back(input_event::MouseButton{MouseButton(MouseButtonValue::left), false});
        }
    }
    return batch;
}

inline proto::HostMsg hello_with_four_displays() {
    using namespace proto;
    HostHello hello{"workstation", "Windows 11 Pro 23H2", "1.0.0", {}, 0,
                    {Codec(CodecValue::H264), Codec(CodecValue::H265)}, Platform(PlatformValue::windows), false,
                    {}, {0}, 4};
    for (std::uint8_t i = 0; i < 4; ++i)
        hello.displays.push_back(DisplayInfo{i, "\\\\.\\DISPLAY" + std::to_string(i + 1), 1920 * i, 0, 1920, 1080, i == 0});
    return host_msg::Hello{hello};
}

}  // namespace tovrick::bench
