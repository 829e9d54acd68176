#pragma once

// What the main loop hears from the link side, as a test sets it: the confirmation, the
// controller's commands, the local user's end request, the writer's end and whether the
// controller keeps pinging.

#include <optional>
#include <vector>

#include "host/session/main_loop.hpp"

namespace tovrick::host::testing {

struct ScriptedSources final : LoopSources {
    explicit ScriptedSources(link::Clock& c) : clock(c), heard(c.now()) {}

    void watch(const DoorbellPtr& b) override { bell = b; }
    std::optional<bool> confirmation() override { return confirmed; }
    std::optional<link::SessionCommand> next_command() override {
        if (commands.empty()) return std::nullopt;
        auto command = std::move(commands.front());
        commands.erase(commands.begin());
        return command;
    }
    std::optional<proto::ByeReason> local_end() override { return local; }
    std::optional<std::optional<Result<void>>> writer_end() override { return writer; }
    std::chrono::steady_clock::duration since_last_heard() override {
        if (chatty) heard = clock.now();
        return clock.now() - heard;
    }

    link::Clock& clock;
    link::Clock::time_point heard;
    bool chatty = true;  // the controller keeps pinging
    DoorbellPtr bell;
    std::optional<bool> confirmed = true;
    std::vector<link::SessionCommand> commands;
    std::optional<proto::ByeReason> local;
    std::optional<std::optional<Result<void>>> writer;
};

}  // namespace tovrick::host::testing
