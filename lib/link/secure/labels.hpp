#pragma once

#include <string_view>

// Values mixed into keys and transcripts. Both ends of a session must use exactly these
// bytes: changing any of them breaks every handshake with an older peer.
namespace tovrick::link::labels {

inline constexpr std::string_view noise_prologue = "tovrick-e2e/1";
inline constexpr std::string_view spake2_controller_id = "tovrick controller";
inline constexpr std::string_view spake2_host_id = "tovrick host";
inline constexpr std::string_view pairing_password = "tovrick pairing/1";
inline constexpr std::string_view safety_code = "tovrick safety code";
inline constexpr std::string_view bulk = "tovrick bulk";
inline constexpr std::string_view audio = "tovrick audio";
inline constexpr std::string_view control_datagram = "tovrick control datagram";
inline constexpr std::string_view files = "tovrick files";
inline constexpr std::string_view video = "tovrick video";
inline constexpr char video_stream_separator = '/';
inline constexpr std::string_view control = "tovrick control";
inline constexpr std::string_view file_fetch = "tovrick file-fetch/";

static_assert(noise_prologue.size() == 13);
static_assert(spake2_controller_id.size() == 18);
static_assert(spake2_host_id.size() == 12);
static_assert(pairing_password.size() == 17);
static_assert(safety_code.size() == 19);
static_assert(bulk.size() == 12);
static_assert(audio.size() == 13);
static_assert(control_datagram.size() == 24);
static_assert(files.size() == 13);
static_assert(video.size() == 13);
static_assert(control.size() == 15);
static_assert(file_fetch.size() == 19);

}  // namespace tovrick::link::labels
