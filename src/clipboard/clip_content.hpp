#pragma once

// One read of the host's clipboard: text, an image as PNG, or the paths of copied files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tovrick::clipboard {

inline constexpr std::size_t kMaxClipText = 1u << 20;
inline constexpr std::size_t kMaxClipPng = 32u << 20;

namespace clip_content {
struct Text {
    std::string text;  // 1 to kMaxClipText bytes of UTF-8
};
struct Image {
    std::uint64_t fingerprint = 0;  // of the decoded pixels
    std::shared_ptr<const std::vector<std::uint8_t>> png;
};
struct Files {
    std::vector<std::filesystem::path> paths;  // never empty
};
}  // namespace clip_content

using ClipContent = std::variant<clip_content::Text, clip_content::Image, clip_content::Files>;
using ClipContentPtr = std::shared_ptr<const ClipContent>;

}  // namespace tovrick::clipboard
