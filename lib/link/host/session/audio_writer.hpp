#pragma once

// The audio writer: each packet of the audio encoder bundled with recent ones into one
// sealed datagram, sent on the media path when its send buffer has room within 40 ms.

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "base/error.hpp"
#include "link/host/session/media_writer.hpp"

namespace tovrick::link {

struct AudioLink {
    std::uint64_t session_id = 0;
    SessionPaths& paths;
    Clock& clock;
};

// Until the packet channel ends; only a sealing failure ends it early.
boost::asio::awaitable<Result<void>> run_audio_writer(FrameReceiver& packets, proto::Sealer& sealer,
                                                      const AudioLink& link);

}  // namespace tovrick::link
