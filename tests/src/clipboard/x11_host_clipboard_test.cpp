#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <thread>

#include "../../support/xclip.hpp"
#include "../host/capture/xvfb_server.hpp"
#include "clipboard/host_clipboard.hpp"
#include "platform/clipboard/x11_clipboard.hpp"

namespace tovrick::clipboard {
namespace {

using namespace std::chrono_literals;
using Text = link::clipboard_content::Text;

// The host's clipboard sync on a real X display, with xclip as the local user's programs.
struct X11Host {
    X11Host() {
        if (!xvfb.ready()) return;
        if (auto opened = platform::X11Clipboard::open(xvfb.name())) x11 = std::move(*opened);
        if (x11) host.emplace(*x11, clock, [this](std::function<void()> job) { boost::asio::post(pool, std::move(job)); });
    }

    // Polls as the session's 300 ms tick would, only faster.
    std::optional<link::ClipboardContent> poll_until_change(link::LocalClipboard& session) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto change = session.poll_clipboard()) return change;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    host::testing::XvfbServer xvfb;
    std::unique_ptr<platform::X11Clipboard> x11;
    boost::asio::thread_pool pool{4};
    link::SteadyClock clock;
    std::optional<HostClipboard> host;
};

TEST(X11HostClipboard, CopiesGoToTheSessionAndTheControllersTextIsPastedWithoutAnEcho) {
    X11Host x;
    ASSERT_TRUE(x.host);
    const std::uint32_t empty = x.x11->sequence();
    ASSERT_TRUE(testing_support::xclip_copy(x.xvfb.name(), "there before"));
    for (const auto deadline = std::chrono::steady_clock::now() + 10s; x.x11->sequence() == empty;)
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    auto ours = x.host->new_session_clipboard();
    auto other = x.host->new_session_clipboard();

    ASSERT_TRUE(testing_support::xclip_copy(x.xvfb.name(), "copiado no host"));
    EXPECT_EQ(x.poll_until_change(*ours), link::ClipboardContent(Text{"copiado no host"}));
    EXPECT_EQ(x.poll_until_change(*other), link::ClipboardContent(Text{"copiado no host"}));

    ours->offer_clipboard_text("colado pelo técnico");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (testing_support::xclip_paste(x.xvfb.name(), "UTF8_STRING") != "colado pelo técnico")
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    // Once the other session has been handed the new content, the watcher has read it.
    EXPECT_EQ(x.poll_until_change(*other), link::ClipboardContent(Text{"colado pelo técnico"}));
    EXPECT_EQ(ours->poll_clipboard(), std::nullopt);
}

}  // namespace
}  // namespace tovrick::clipboard
