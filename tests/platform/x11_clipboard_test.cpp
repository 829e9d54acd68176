#include "platform/clipboard/x11_clipboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "../src/host/capture/xvfb_server.hpp"
#include "../support/xclip.hpp"

namespace tovrick::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.ready());
        auto opened = X11Clipboard::open(xvfb.name());
        ASSERT_TRUE(opened) << opened.error().text();
        clipboard = std::move(*opened);
    }

    void xclip_copy(const std::string& text) { ASSERT_TRUE(testing_support::xclip_copy(xvfb.name(), text)); }
    std::string xclip_paste(const std::string& target) { return testing_support::xclip_paste(xvfb.name(), target); }
    bool sequence_moves_from(std::uint32_t before) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (clipboard->sequence() == before)
            if (std::chrono::steady_clock::now() > deadline) return false;
            else std::this_thread::sleep_for(5ms);
        return true;
    }

    host::testing::XvfbServer xvfb;
    std::unique_ptr<X11Clipboard> clipboard;
};

TEST_F(X11ClipboardTest, AnEmptyClipboardOffersNothing) {
    auto formats = clipboard->formats();
    ASSERT_TRUE(formats);
    EXPECT_TRUE(formats->empty());
    auto read = clipboard->read("UTF8_STRING", 100);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().fault, ClipboardFault::content_not_available);
}

TEST_F(X11ClipboardTest, ReadsWhatAnotherClientCopiedAndCountsTheChange) {
    const auto before = clipboard->sequence();
    xclip_copy("copiado à mão ✓");
    ASSERT_TRUE(sequence_moves_from(before));

    auto formats = clipboard->formats();
    ASSERT_TRUE(formats) << formats.error().text();
    EXPECT_NE(std::ranges::find(*formats, "UTF8_STRING"), formats->end());
    auto read = clipboard->read("UTF8_STRING", 1024);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, bytes("copiado à mão ✓"));
}

TEST_F(X11ClipboardTest, LargeCopiesArriveInChunksAndTheLimitHolds) {
    std::string big(6 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
    const auto before = clipboard->sequence();
    xclip_copy(big);
    // xclip takes the selection in the background, after its copy returned.
    ASSERT_TRUE(sequence_moves_from(before));
    auto whole = clipboard->read("UTF8_STRING", 8 << 20);
    ASSERT_TRUE(whole) << whole.error().text();
    ASSERT_TRUE(*whole);
    EXPECT_EQ(**whole, bytes(big));
    auto limited = clipboard->read("UTF8_STRING", 1 << 20);
    ASSERT_TRUE(limited) << limited.error().text();
    EXPECT_FALSE(*limited);
}

TEST_F(X11ClipboardTest, OtherClientsPasteWhatItWroteUntilTheyCopyThemselves) {
    const auto before = clipboard->sequence();
    ASSERT_TRUE(clipboard->write({{"UTF8_STRING", bytes("vom Host")}, {"text/plain;charset=utf-8", bytes("vom Host")}}));
    ASSERT_TRUE(sequence_moves_from(before));
    EXPECT_EQ(xclip_paste("UTF8_STRING"), "vom Host");
    EXPECT_EQ(xclip_paste("text/plain\\;charset=utf-8"), "vom Host");
    const std::string targets = xclip_paste("TARGETS");
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_EQ(xclip_paste("image/png"), "");

    const auto written = clipboard->sequence();
    xclip_copy("taken over");
    ASSERT_TRUE(sequence_moves_from(written));
    auto read = clipboard->read("UTF8_STRING", 1024);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes("taken over"));
}

}  // namespace
}  // namespace tovrick::platform
