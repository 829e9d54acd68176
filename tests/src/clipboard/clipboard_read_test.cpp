#include "clipboard/clipboard_read.hpp"

#include <gtest/gtest.h>

#include "clipboard/clip_fingerprint.hpp"
#include "clipboard/image/png_image.hpp"
#include "fake_system_clipboard.hpp"

namespace tovrick::clipboard {
namespace {

using namespace testing;

std::vector<std::uint8_t> png_of(std::uint32_t width, std::uint32_t height) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7);
    return *encode_png_rgba(image);
}

std::string describe(const ClipContentPtr& content) {
    if (!content) return "nothing";
    if (const auto* text = std::get_if<clip_content::Text>(&*content)) return "text " + std::to_string(text->text.size());
    if (std::holds_alternative<clip_content::Image>(*content)) return "image";
    std::string paths = "files";
    for (const auto& p : std::get<clip_content::Files>(*content).paths) paths += " " + p.string();
    return paths;
}

TEST(ReadLocalClipboard, PrefersFilesThenImageThenTextWithinTheLimits) {
    const auto text = [](std::size_t n) { return ClipboardFormat{"UTF8_STRING", std::vector<std::uint8_t>(n, 'a')}; };
    const ClipboardFormat hello{"UTF8_STRING", bytes_of("hello")};
    struct Case {
        const char* name;
        std::vector<ClipboardFormat> formats;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty text", {text(0)}, "nothing"},
        {"largest text", {text(kMaxClipText)}, "text 1048576"},
        {"text one byte too long", {text(kMaxClipText + 1)}, "nothing"},
        {"text cut at a NUL", {{"UTF8_STRING", bytes_of(std::string("ab\0cd", 5))}}, "text 2"},
        {"not UTF-8", {{"UTF8_STRING", {0xff, 0xfe}}}, "nothing"},
        {"the other text name", {{"text/plain;charset=utf-8", bytes_of("hey")}}, "text 3"},
        {"files and text", {{"text/uri-list", bytes_of("# copied\r\nfile:///tmp/a%20b\r\nfile://localhost/etc/x\r\n")}, hello},
         "files /tmp/a b /etc/x"},
        {"a list with a remote entry", {{"text/uri-list", bytes_of("file:///a\nhttp://example.org/b\n")}, hello}, "text 5"},
        {"image and text", {{"image/png", png_of(3, 2)}, hello}, "image"},
        {"image too wide", {{"image/png", png_of(kMaxImageSide + 1, 1)}, hello}, "text 5"},
        {"image widest", {{"image/png", png_of(kMaxImageSide, 1)}}, "image"},
        {"not a PNG", {{"image/png", bytes_of("GIF89a")}, hello}, "text 5"},
        {"our own files", {{std::string(kRemoteFilesFormat), {}}, hello}, "nothing"},
        {"only other formats", {{"application/x-other", bytes_of("z")}}, "nothing"},
    };
    for (const auto& c : cases) {
        FakeSystemClipboard system;
        system.copy(c.formats);
        auto read = read_local_clipboard(system);
        ASSERT_TRUE(read) << c.name << ": " << read.error().text();
        EXPECT_EQ(describe(*read), c.expected) << c.name;
    }
}

TEST(ReadLocalClipboard, AnImageIsReencodedAndFingerprintedByItsPixels) {
    FakeSystemClipboard system;
    const auto png = png_of(3, 2);
    system.copy({{"image/png", png}});
    auto read = read_local_clipboard(system);
    ASSERT_TRUE(read && *read);
    const auto& image = std::get<clip_content::Image>(**read);
    auto decoded = decode_png_rgba(*image.png);
    ASSERT_TRUE(decoded);
    auto original = decode_png_rgba(png);
    EXPECT_EQ(decoded->pixels, original->pixels);
    EXPECT_EQ(image.fingerprint, image_fingerprint(3, 2, original->pixels));
}

TEST(ReadLocalClipboard, TriesThreeTimesBeforeFailing) {
    FakeSystemClipboard system;
    system.copy_text("x");
    system.fail_next(2);
    auto read = read_local_clipboard(system);
    ASSERT_TRUE(read && *read);

    system.fail_next(3, {ClipboardFault::other, "boom"});
    read = read_local_clipboard(system);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "Unknown error while interacting with the clipboard: boom");
}

}  // namespace
}  // namespace tovrick::clipboard
