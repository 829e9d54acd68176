/*
 * Turns whatever the clipboard offers into one ClipContent, preferring files to an image and an
 * image to text. read_local_clipboard asks for the formats and returns early if none is of use;
 * otherwise read_once tries the kinds in turn. Results have three states: content ends the search,
 * null lets the next kind have its turn, and an error ends the attempt. Only errors lead to
 * another attempt, after a short sleep, so null is a final answer for this call.
 */
#include "clipboard/clipboard_read.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/trace.hpp"
#include "base/utf8.hpp"
#include "clipboard/clip_fingerprint.hpp"
#include "clipboard/clip_log.hpp"
#include "clipboard/image/png_image.hpp"

namespace tovrick::clipboard {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardError;
using platform::ClipboardFault;
using platform::ClipResult;

constexpr int kAttempts = 3;
// Slept between attempts only: three failures add 80 ms to the time of the reads themselves.
constexpr auto kAttemptGap = 40ms;
constexpr std::size_t kMaxUriList = 4u << 20;
constexpr std::string_view kUriList = "text/uri-list";
constexpr std::string_view kPng = "image/png";
constexpr std::string_view kTextFormats[] = {"UTF8_STRING", "text/plain;charset=utf-8"};

bool offers(const std::vector<std::string>& formats, std::string_view name) {
    return std::ranges::find(formats, name) != formats.end();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "file:///a%20b" or "file://localhost/a" to "/a b"; none for anything else.
std::optional<std::filesystem::path> local_path_of(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (!uri.starts_with(scheme)) return std::nullopt;
    uri.remove_prefix(scheme.size());
    // Removes 9 of the 10 matched characters, so that "localhost/a" keeps its slash and becomes
    // "/a".
    if (uri.starts_with("localhost/")) uri.remove_prefix(9);
    if (!uri.starts_with('/')) return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            path += uri[i];
            continue;
        }
        // Both digits have to be inside the string: "/a%4" has size 4 with the percent sign at 2,
        // and 2 + 2 >= 4 refuses it.
        if (i + 2 >= uri.size() || hex_digit(uri[i + 1]) < 0 || hex_digit(uri[i + 2]) < 0) return std::nullopt;
        // "%20" gives 2 * 16 + 0 = 32, a space. Decoding works on bytes, so a multi-byte character
        // is rebuilt from several escapes.
        path += static_cast<char>(hex_digit(uri[i + 1]) * 16 + hex_digit(uri[i + 2]));
        i += 2;
    }
    // "%00" decodes to a NUL, at which system calls taking a C string would cut the path short.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(path);
}

// One entry per line, comments skipped; a line that is not a local file spoils the list.
std::optional<std::vector<std::filesystem::path>> parse_uri_list(std::string_view list) {
    std::vector<std::filesystem::path> paths;
    while (!list.empty()) {
        const auto end = list.find('\n');
        std::string_view line = list.substr(0, end);
        // A last line without a newline is still parsed: `line` then holds all the rest, and the
        // emptied list ends the loop.
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.starts_with('#')) continue;
        auto path = local_path_of(line);
        if (!path) return std::nullopt;
        paths.push_back(std::move(*path));
    }
    if (paths.empty()) return std::nullopt;
    return paths;
}

bool not_available(const ClipboardError& e) { return e.fault == ClipboardFault::content_not_available; }

// The image on offer, re-encoded; none goes on to the text.
ClipResult<ClipContentPtr> read_image(platform::SystemClipboard& clipboard, const std::vector<std::string>& formats) {
    if (!offers(formats, kPng)) return nullptr;
    auto bytes = clipboard.read(kPng, kMaxClipPng);
    if (!bytes) {
        // Treated as no image, so that text offered beside it still gets its turn. Other errors go
        // up to the retry loop.
        if (not_available(bytes.error()) || bytes.error().fault == ClipboardFault::conversion_failure) return nullptr;
        return std::unexpected(bytes.error());
    }
    PngHeader header;
    // An empty optional means the data went over the size limit. It becomes a failed decode, so
    // both cases share the skip below.
    auto decoded = *bytes ? decode_png_rgba(**bytes, &header) : fail("the PNG is larger than the clipboard takes");
    std::optional<std::vector<std::uint8_t>> png;
    if (decoded) png = encode_png_rgba(*decoded);
    // The limit is applied again because the new encoding can be larger than the PNG that was
    // read.
    if (!png || png->size() > kMaxClipPng) {
        trace::debug(clip_log, "skipping a clipboard image that could not be encoded within the limits",
                     {{"width", header.width}, {"height", header.height}});
        return nullptr;
    }
    // Taken from the pixels, so the same picture compressed differently counts as the same
    // content.
    const std::uint64_t fingerprint = image_fingerprint(decoded->width, decoded->height, decoded->pixels);
    return std::make_shared<const ClipContent>(
        clip_content::Image{fingerprint, std::make_shared<const std::vector<std::uint8_t>>(std::move(*png))});
}

ClipResult<ClipContentPtr> read_text(platform::SystemClipboard& clipboard, const std::vector<std::string>& formats) {
    // The first format on offer settles the outcome, as each path after its read returns. The
    // second is tried only when the first isn't offered.
    for (std::string_view format : kTextFormats) {
        if (!offers(formats, format)) continue;
        auto bytes = clipboard.read(format, kMaxClipText);
        if (!bytes) {
            if (not_available(bytes.error())) return nullptr;
            return std::unexpected(bytes.error());
        }
        if (!*bytes) return nullptr;  // longer text is never cut
        std::string text((*bytes)->begin(), (*bytes)->end());
        // The text ends at its first NUL: "ab\0cd" becomes "ab", and a leading NUL leaves nothing,
        // which yields null below.
        if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        if (text.empty() || !is_valid_utf8(text)) return nullptr;
        return std::make_shared<const ClipContent>(clip_content::Text{std::move(text)});
    }
    return nullptr;
}

ClipResult<ClipContentPtr> read_once(platform::SystemClipboard& clipboard, const std::vector<std::string>& formats) {
    if (offers(formats, kUriList)) {
        auto files = read_clipboard_file_paths(clipboard);
        if (!files) return std::unexpected(files.error());
        // A list that is too long, gone or not made up of local files falls through to the image.
        if (*files) return std::make_shared<const ClipContent>(clip_content::Files{std::move(**files)});
    }
    auto image = read_image(clipboard, formats);
    // Returns on an error as well as on content; only null goes on to the text.
    if (!image || *image) return image;
    return read_text(clipboard, formats);
}

}  // namespace

ClipResult<std::optional<std::vector<std::filesystem::path>>> read_clipboard_file_paths(
    platform::SystemClipboard& clipboard) {
    using Paths = std::optional<std::vector<std::filesystem::path>>;
    auto list = clipboard.read(kUriList, kMaxUriList);
    if (!list) {
        if (not_available(list.error())) return Paths{};
        return std::unexpected(list.error());
    }
    if (!*list) return Paths{};
    // The view points into `list`, which dies on return; the parser copies each path out, so
    // nothing refers to it afterwards.
    return parse_uri_list(std::string_view(reinterpret_cast<const char*>((*list)->data()), (*list)->size()));
}

ClipResult<ClipContentPtr> read_local_clipboard(platform::SystemClipboard& clipboard) {
    std::optional<ClipboardError> last;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kAttemptGap);
        // Asked anew on each attempt, since the clipboard may have changed during the sleep.
        auto formats = clipboard.formats();
        if (!formats) {
            last = formats.error();
            continue;
        }
        if (attempt == 0 && offers(*formats, kRemoteFilesFormat)) return nullptr;
        // Decided from the format names alone, without requesting any data.
        if (!offers(*formats, kUriList) && !offers(*formats, kPng) &&
            std::ranges::none_of(kTextFormats, [&](std::string_view f) { return offers(*formats, f); }))
            return nullptr;
        auto read = read_once(clipboard, *formats);
        if (read) return read;
        last = read.error();
    }
    // `last` is set here: the loop runs at least once, and each way through it that doesn't return
    // stores an error.
    return std::unexpected(*last);
}

}  // namespace tovrick::clipboard
