#include "clipboard/memory_clipboard.hpp"

#include <gtest/gtest.h>

namespace tovrick::clipboard {
namespace {

using link::ClipboardContent;
using Text = link::clipboard_content::Text;

TEST(MemoryClipboard, ReportsOnlyChangesMadeByOthersSinceItWasMade) {
    MemoryClipboardStore store;
    store.write(Text{"before"});
    MemoryLocalClipboard ours(store);
    MemoryLocalClipboard other(store);
    EXPECT_FALSE(ours.poll_clipboard());

    other.offer_clipboard_text("from the peer");
    EXPECT_EQ(ours.poll_clipboard(), ClipboardContent(Text{"from the peer"}));
    EXPECT_FALSE(ours.poll_clipboard());
    EXPECT_FALSE(other.poll_clipboard());  // its own write
}

TEST(MemoryClipboard, TextItLastHandledOrOverOneMebibyteIsNotWritten) {
    MemoryClipboardStore store;
    MemoryLocalClipboard clipboard(store);
    store.write(Text{"copied here"});
    ASSERT_TRUE(clipboard.poll_clipboard());
    const auto sequence = store.sequence();
    clipboard.offer_clipboard_text("copied here");  // the peer echoes what we sent
    clipboard.offer_clipboard_text(std::string((1u << 20) + 1, 'x'));
    EXPECT_EQ(store.sequence(), sequence);
    clipboard.offer_clipboard_text(std::string(1u << 20, 'x'));
    EXPECT_EQ(store.sequence(), sequence + 1);
}

TEST(MemoryClipboard, DroppingTheWatcherWithdrawsThePeersFilesUnlessReplaced) {
    MemoryClipboardStore store;
    {
        MemoryLocalClipboard clipboard(store);
        clipboard.place_peer_files(4, {proto::FileEntry{{"a.txt"}, proto::FileKindValue::file, 3, std::nullopt, std::nullopt}});
        ASSERT_TRUE(store.read().peer_files);
        EXPECT_EQ(store.read().peer_files->clip, 4u);
    }
    EXPECT_FALSE(store.read().peer_files);
    {
        MemoryLocalClipboard clipboard(store);
        clipboard.place_peer_files(5, {});
        store.write(Text{"copied since"});
    }
    EXPECT_EQ(store.read().content, ClipboardContent(Text{"copied since"}));
}

}  // namespace
}  // namespace tovrick::clipboard
