#include "clipboard/memory_clipboard.hpp"

#include <string_view>

namespace tovrick::clipboard {
namespace {

constexpr std::size_t kLargestText = 1u << 20;

std::size_t fingerprint_of(const link::ClipboardContent& content) {
    if (const auto* text = std::get_if<link::clipboard_content::Text>(&content))
        return std::hash<std::string_view>{}(text->text);
    if (const auto* payload = std::get_if<link::clipboard_content::Payload>(&content))
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(payload->bytes.data()), payload->bytes.size()));
    std::size_t hash = 0;
    for (const auto& path : std::get<link::clipboard_content::Files>(content).paths)
        hash = hash * 31 + std::hash<std::string>{}(path.string());
    return hash;
}

}  // namespace

MemoryClipboardStore::Snapshot MemoryClipboardStore::read() const {
    const std::lock_guard lock(mutex_);
    return now_;
}

std::uint64_t MemoryClipboardStore::sequence() const {
    const std::lock_guard lock(mutex_);
    return now_.sequence;
}

std::uint64_t MemoryClipboardStore::write(std::optional<link::ClipboardContent> content) {
    const std::lock_guard lock(mutex_);
    now_ = {now_.sequence + 1, std::move(content), std::nullopt};
    return now_.sequence;
}

std::uint64_t MemoryClipboardStore::place(PeerFiles files) {
    const std::lock_guard lock(mutex_);
    now_ = {now_.sequence + 1, std::nullopt, std::move(files)};
    return now_.sequence;
}

void MemoryClipboardStore::clear_if_still(std::uint64_t sequence) {
    const std::lock_guard lock(mutex_);
    if (now_.sequence == sequence) now_ = {now_.sequence + 1, std::nullopt, std::nullopt};
}

MemoryClipboardStore& memory_clipboard() {
    static MemoryClipboardStore store;
    return store;
}

MemoryLocalClipboard::~MemoryLocalClipboard() {
    if (placed_) store_.clear_if_still(*placed_);
}

std::optional<link::ClipboardContent> MemoryLocalClipboard::poll_clipboard() {
    const std::lock_guard lock(mutex_);
    auto now = store_.read();
    if (now.sequence == seen_) return std::nullopt;
    seen_ = now.sequence;
    if (!now.content) return std::nullopt;
    fingerprint_ = fingerprint_of(*now.content);
    return std::move(now.content);
}

void MemoryLocalClipboard::offer_clipboard_text(std::string text) {
    if (text.size() > kLargestText) return;
    link::ClipboardContent content = link::clipboard_content::Text{std::move(text)};
    const auto fingerprint = fingerprint_of(content);
    const std::lock_guard lock(mutex_);
    if (fingerprint_ == fingerprint) return;
    fingerprint_ = fingerprint;
    seen_ = store_.write(std::move(content));
}

void MemoryLocalClipboard::place_peer_files(std::uint32_t clip, std::vector<proto::FileEntry> items) {
    const std::lock_guard lock(mutex_);
    placed_ = seen_ = store_.place(PeerFiles{clip, std::move(items)});
}

std::unique_ptr<link::LocalClipboard> new_local_clipboard() {
    return std::make_unique<MemoryLocalClipboard>(memory_clipboard());
}

}  // namespace tovrick::clipboard
