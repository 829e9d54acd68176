#pragma once

// The independent decoder for encoder tests: ffprobe and ffmpeg from the system, run on
// an Annex B file in a directory of the test's own.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tovrick::host::testing {

inline std::string run_command(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf{};
    while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

class H264File {
public:
    explicit H264File(const std::string& tag)
        : dir_(std::filesystem::temp_directory_path() / (tag + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
    }
    ~H264File() { std::filesystem::remove_all(dir_); }
    H264File(const H264File&) = delete;
    H264File& operator=(const H264File&) = delete;

    void write(const std::vector<std::uint8_t>& stream) const {
        std::ofstream(path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    std::string path() const { return (dir_ / "stream.h264").string(); }

    // ffprobe's "key=value" lines for the entries of the first video stream.
    std::string stream_entries(const std::string& entries) const {
        return run_command("ffprobe -v error -select_streams v:0 -show_entries stream=" + entries +
                           " -of default=nw=1 " + path());
    }
    // One "key_frame,pict_type" line per picture.
    std::string picture_types() const {
        return run_command("ffprobe -v error -show_entries frame=key_frame,pict_type -of csv=p=0 " + path());
    }
    // The first picture as RGB24, converted with BT.709 as the stream says.
    std::string first_picture_rgb() const { return pictures_rgb(" -frames:v 1"); }
    // Every picture, one after the other.
    std::string pictures_rgb(const std::string& limit = {}) const {
        return run_command("ffmpeg -v error -i " + path() + limit +
                           " -vf scale=out_color_matrix=bt709:in_color_matrix=bt709 "
                           "-f rawvideo -pix_fmt rgb24 -");
    }

private:
    std::filesystem::path dir_;
};

}  // namespace tovrick::host::testing
