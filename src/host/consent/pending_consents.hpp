#pragma once

// The host's pending consent requests, one per session, published into the host status
// for the consent popup. The local user's answer and chat lines travel back to the
// waiting session through the request's mailbox.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "host/consent/consent_mailbox.hpp"
#include "link/host/host_status.hpp"
#include "proto/handshake.hpp"

namespace tovrick::host {

inline constexpr std::string_view kUnnamedController = "Técnico remoto";
inline constexpr std::size_t kConsentChatLines = 60;
inline constexpr std::size_t kConsentChatCharacters = 1000;

// "desktop", "terminal", "application" or "viewOnly".
std::string_view consent_mode(proto::SessionMode kind) noexcept;

// Milliseconds since 1970, 0 before it.
using WallClockMs = std::function<std::uint64_t()>;
std::uint64_t system_wall_ms();

class PendingConsents;

// The session's side of its open request; releasing it withdraws the request.
class ConsentHandle {
public:
    ConsentHandle() = default;
    ConsentHandle(ConsentHandle&& other) noexcept;
    ConsentHandle& operator=(ConsentHandle&& other) noexcept;
    ~ConsentHandle();

    explicit operator bool() const noexcept { return mailbox_ != nullptr; }
    std::uint64_t session_id() const noexcept { return session_id_; }
    // Withdraws the request now; an empty handle does nothing.
    void release();

    // For a task that waits on more than the request: `bell` rings when an event may
    // have come, and `take` returns it without waiting, like `consent_wait`.
    void watch(const DoorbellPtr& bell);
    bool ready() const;
    std::optional<ConsentEvent> take();

private:
    friend class PendingConsents;
    friend boost::asio::awaitable<ConsentEvent> consent_wait(ConsentHandle& handle);
    ConsentHandle(PendingConsents* table, std::uint64_t session_id, std::uint64_t token,
                  std::shared_ptr<ConsentMailbox> mailbox)
        : table_(table), session_id_(session_id), token_(token), mailbox_(std::move(mailbox)) {}

    PendingConsents* table_ = nullptr;
    std::uint64_t session_id_ = 0;
    std::uint64_t token_ = 0;
    std::shared_ptr<ConsentMailbox> mailbox_;
};

struct ConsentPeer {
    std::string_view name;
    std::string_view ip;
    std::string_view safety;
};

class PendingConsents {
public:
    explicit PendingConsents(WallClockMs wall = system_wall_ms,
                             std::shared_ptr<link::Random> random = link::system_random())
        : wall_(std::move(wall)), random_(std::move(random)) {}
    PendingConsents(const PendingConsents&) = delete;
    PendingConsents& operator=(const PendingConsents&) = delete;

    // Replaces the session's earlier request, whose waiter then sees no answer come.
    // The handle's mailbox wakes tasks on `executor`.
    ConsentHandle open_consent_request(const link::HostStatusHandle& status, std::uint64_t session_id,
                                       const ConsentPeer& peer, std::string_view mode,
                                       boost::asio::any_io_executor executor);
    // The technician's line while the request is pending.
    void controller_consent_chat(std::uint64_t session_id, std::string_view text);
    // The local user's line: forwarded to the session and recorded.
    void local_consent_chat(std::uint64_t session_id, std::string_view text);
    // Delivers the answer once and closes the popup; unknown ids are ignored.
    void respond_consent(std::uint64_t session_id, const ConsentAnswer& answer);

private:
    friend class ConsentHandle;

    struct Entry {
        std::uint64_t token = 0;
        link::ConsentRequestView view;
        std::shared_ptr<ConsentMailbox> mailbox;
        link::HostStatusHandle status;
    };

    // Removes the entry only while it is still the handle's own request.
    void drop_pending_consent(std::uint64_t session_id, std::uint64_t token);
    // Called with mutex_ held.
    void publish_pending_consents(const link::HostStatusHandle& status);
    void append_chat(Entry& entry, std::string_view from, std::string_view text);
    // Closes what the table held of an entry, after it left the table.
    static void release_entry(Entry& entry);

    WallClockMs wall_;
    std::shared_ptr<link::Random> random_;  // each mailbox's coin
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::uint64_t next_token_ = 1;
};

// The process-wide table.
PendingConsents& pending_consents();

// The next chat line or the answer. An answer channel closed without an answer (the
// request was replaced or dropped) ends as a refusal.
boost::asio::awaitable<ConsentEvent> consent_wait(ConsentHandle& handle);

}  // namespace tovrick::host
