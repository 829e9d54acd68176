#pragma once

// The X11 CLIPBOARD selection. A thread of its own keeps a connection that counts owner
// changes (XFixes notices) and, after a write, owns the selection and answers the other
// clients' requests for it. Each read makes a connection of its own, so reads on several
// threads never wait on one another or on the owner.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "platform/clipboard/system_clipboard.hpp"

namespace tovrick::platform {

class X11Clipboard final : public SystemClipboard {
public:
    // `display` as XOpenDisplay takes it; empty: $DISPLAY.
    static Result<std::unique_ptr<X11Clipboard>> open(std::string display);
    ~X11Clipboard() override;

    std::uint32_t sequence() const override { return sequence_.load(); }
    ClipResult<std::vector<std::string>> formats() override;
    ClipResult<std::optional<std::vector<std::uint8_t>>> read(std::string_view format, std::size_t limit) override;
    ClipResult<void> write(std::vector<ClipboardFormat> formats) override;

    struct Owner;

private:
    explicit X11Clipboard(std::string display);

    std::string display_;
    std::atomic<std::uint32_t> sequence_{0};
    std::unique_ptr<Owner> owner_;
    std::thread thread_;
};

}  // namespace tovrick::platform
