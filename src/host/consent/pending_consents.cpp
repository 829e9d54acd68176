#include "host/consent/pending_consents.hpp"

#include <algorithm>
#include <chrono>

#include "base/trace.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "host/host_log.hpp"

namespace tovrick::host {

std::string_view consent_mode(proto::SessionMode kind) noexcept {
    switch (kind) {
        case proto::SessionMode::TerminalOnly: return "terminal";
        case proto::SessionMode::ApplicationOnly: return "application";
        case proto::SessionMode::ViewOnly: return "viewOnly";
        case proto::SessionMode::Desktop: break;
    }
    return "desktop";
}

std::uint64_t system_wall_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

ConsentHandle::ConsentHandle(ConsentHandle&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)),
      session_id_(other.session_id_),
      token_(other.token_),
      mailbox_(std::move(other.mailbox_)) {}

ConsentHandle& ConsentHandle::operator=(ConsentHandle&& other) noexcept {
    if (this != &other) {
        release();
        table_ = std::exchange(other.table_, nullptr);
        session_id_ = other.session_id_;
        token_ = other.token_;
        mailbox_ = std::move(other.mailbox_);
    }
    return *this;
}

ConsentHandle::~ConsentHandle() { release(); }

void ConsentHandle::release() {
    if (!mailbox_) return;
    if (table_) table_->drop_pending_consent(session_id_, token_);
    std::exchange(mailbox_, nullptr)->close_receivers();
    table_ = nullptr;
}

ConsentHandle PendingConsents::open_consent_request(const link::HostStatusHandle& status, std::uint64_t session_id,
                                                    const ConsentPeer& peer, std::string_view mode,
                                                    boost::asio::any_io_executor executor) {
    auto mailbox = std::make_shared<ConsentMailbox>(std::move(executor), random_);
    Entry entry;
    entry.mailbox = mailbox;
    entry.status = status;
    entry.view.session_id = session_id;
    entry.view.name = trim_white_space(peer.name).empty() ? std::string(kUnnamedController) : std::string(peer.name);
    entry.view.ip = std::string(peer.ip);
    entry.view.safety = std::string(peer.safety);
    entry.view.mode = std::string(mode);
    entry.view.created_at_ms = wall_();
    entry.view.timeout_secs = 0;

    std::optional<Entry> replaced;
    std::uint64_t token = 0;
    {
        const std::lock_guard lock(mutex_);
        token = entry.token = next_token_++;
        if (auto found = entries_.find(session_id); found != entries_.end()) {
            replaced = std::move(found->second);
            found->second = std::move(entry);
        } else {
            entries_.emplace(session_id, std::move(entry));
        }
        publish_pending_consents(status);
        if (replaced && replaced->status != status) publish_pending_consents(replaced->status);
    }
    if (replaced) release_entry(*replaced);
    return ConsentHandle(this, session_id, token, std::move(mailbox));
}

void PendingConsents::append_chat(Entry& entry, std::string_view from, std::string_view text) {
    auto& chat = entry.view.chat;
    chat.push_back({std::string(from), std::string(text), wall_()});
    if (chat.size() > kConsentChatLines)
        chat.erase(chat.begin(), chat.begin() + static_cast<std::ptrdiff_t>(chat.size() - kConsentChatLines));
}

void PendingConsents::controller_consent_chat(std::uint64_t session_id, std::string_view text) {
    const auto line = first_characters(trim_white_space(text), kConsentChatCharacters);
    if (line.empty()) return;
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(session_id);
    if (found == entries_.end()) return;
    append_chat(found->second, "controller", line);
    publish_pending_consents(found->second.status);
}

void PendingConsents::local_consent_chat(std::uint64_t session_id, std::string_view text) {
    const auto line = first_characters(trim_white_space(text), kConsentChatCharacters);
    if (line.empty()) return;
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(session_id);
    if (found == entries_.end()) return;
    (void)found->second.mailbox->send_chat(std::string(line));
    append_chat(found->second, "host", line);
    publish_pending_consents(found->second.status);
}

void PendingConsents::respond_consent(std::uint64_t session_id, const ConsentAnswer& answer) {
    std::optional<Entry> removed;
    {
        const std::lock_guard lock(mutex_);
        const auto found = entries_.find(session_id);
        if (found == entries_.end()) return;
        removed = std::move(found->second);
        entries_.erase(found);
        removed->mailbox->send_answer(answer);
        publish_pending_consents(removed->status);
    }
    release_entry(*removed);
}

void PendingConsents::drop_pending_consent(std::uint64_t session_id, std::uint64_t token) {
    std::optional<Entry> removed;
    {
        const std::lock_guard lock(mutex_);
        const auto found = entries_.find(session_id);
        if (found == entries_.end() || found->second.token != token) return;
        removed = std::move(found->second);
        entries_.erase(found);
        publish_pending_consents(removed->status);
    }
    release_entry(*removed);
}

void PendingConsents::publish_pending_consents(const link::HostStatusHandle& status) {
    if (!status) return;
    std::vector<link::ConsentRequestView> views;
    for (const auto& [id, entry] : entries_)
        if (entry.status == status) views.push_back(entry.view);
    std::ranges::sort(views, [](const auto& a, const auto& b) {
        return std::tie(a.created_at_ms, a.session_id) < std::tie(b.created_at_ms, b.session_id);
    });
    status->modify([&](link::HostStatus& s) {
        s.pending_consents = std::move(views);
        return true;
    });
}

void PendingConsents::release_entry(Entry& entry) {
    entry.mailbox->close_answer();
    entry.mailbox->close_chat();
}

PendingConsents& pending_consents() {
    static PendingConsents table;
    return table;
}

namespace {

ConsentEvent withdrawn(std::uint64_t session_id) {
    trace::info(log_target, "the consent request was withdrawn", {{"session_id", session_id}});
    return ConsentAnswer{};
}

}  // namespace

void ConsentHandle::watch(const DoorbellPtr& bell) {
    if (mailbox_) mailbox_->watch(bell);
}

bool ConsentHandle::ready() const { return mailbox_ && mailbox_->ready(); }

std::optional<ConsentEvent> ConsentHandle::take() {
    if (!mailbox_) return std::nullopt;
    auto ready = mailbox_->take_ready();
    if (!ready) return std::nullopt;
    if (*ready) return std::move(*ready);
    return withdrawn(session_id_);
}

boost::asio::awaitable<ConsentEvent> consent_wait(ConsentHandle& handle) {
    if (handle.mailbox_) {
        auto mailbox = handle.mailbox_;
        auto event = co_await mailbox->next();
        if (event) co_return std::move(*event);
    }
    co_return withdrawn(handle.session_id());
}

}  // namespace tovrick::host
