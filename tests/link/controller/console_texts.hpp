#pragma once

#include <string>
#include <vector>

#include "link/console/console_sink.hpp"

namespace tovrick::link::test {

// Every text frame queued for the console since the last call, its budget given back.
inline std::vector<std::string> take_console_texts(ConsoleQueue& queue) {
    std::vector<std::string> out;
    while (auto frame = queue.try_take()) {
        if (const auto* text = std::get_if<std::string>(&frame->payload)) out.push_back(*text);
        queue.release(frame->cost);
    }
    return out;
}

}  // namespace tovrick::link::test
