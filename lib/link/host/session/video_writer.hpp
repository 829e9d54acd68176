#pragma once

// The video writer of one stream: each encoded frame sealed and written on a frame
// stream of its own, over the direct path while media uses it, else over the relay.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "link/host/session/media_writer.hpp"

namespace tovrick::link {

// The frame number of a length frame from an encoder that holds a whole video header:
// the prefix covers exactly the rest of the buffer, which holds the header it declares.
// None for anything else; nothing past the buffer is read.
std::optional<std::uint32_t> video_frame_number(std::span<const std::uint8_t> frame);

// Writes the whole sealed frame, then finishes the stream. A failed or late write
// resets the stream (code 0); late is "timed out writing a video frame".
boost::asio::awaitable<Result<void>> write_video_frame(LaneSendStream& stream, std::span<const std::uint8_t> sealed,
                                                       Clock::time_point deadline, Clock& clock);
// The same for a sealed frame of our own from `skip` on, handed to the stream whole.
boost::asio::awaitable<Result<void>> write_video_buffer(LaneSendStream& stream, Bytes sealed, std::size_t skip,
                                                        Clock::time_point deadline, Clock& clock);

// What the video writers share of the session.
struct VideoLink {
    std::uint64_t session_id = 0;
    LaneConnection& relay;
    SessionPaths& paths;
    Clock& clock;
};

// Writes every frame of stream `index` until its channel ends. Ends with an error when
// a frame can't be sealed, a relay frame stream can't be opened, or a relay write fails
// with the connection closed; a frame that isn't a video packet is dropped.
boost::asio::awaitable<Result<void>> run_video_writer(std::uint8_t index, VideoStreamOutput& stream,
                                                      const VideoLink& link);

}  // namespace tovrick::link
