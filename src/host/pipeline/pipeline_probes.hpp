#pragma once

// What the session driver asks before it starts streams, each on a blocking task: the
// codecs the host offers, and the displays with the codecs and a notice for the
// controller.

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "host/capture/capture_source.hpp"
#include "proto/host_hello.hpp"
#include "host/encoder/hardware_encoders.hpp"
#include "proto/notice.hpp"

namespace tovrick::host {

// Fails when the task itself failed; the driver then goes on without codecs.
boost::asio::awaitable<Result<std::vector<proto::Codec>>> probe_codecs(boost::asio::thread_pool& blocking,
                                                                        std::shared_ptr<HardwareEncoders> hardware);

struct DisplayEnumeration {
    std::vector<proto::DisplayInfo> displays;  // empty when they cannot be listed
    std::vector<proto::Codec> codecs;
    std::optional<proto::Notice> notice;  // WindowsToGo when the system hides its encoders
};

boost::asio::awaitable<Result<DisplayEnumeration>> enumerate_displays_task(
    boost::asio::thread_pool& blocking, std::shared_ptr<DisplayBackend> displays,
    std::shared_ptr<HardwareEncoders> hardware);

}  // namespace tovrick::host
