#pragma once

// The channels between a pending consent request and the session waiting on it: a
// one-shot answer and an unbounded stream of the local user's chat lines. The table
// holds the sending side, the session's handle the receiving side; either side closing
// is seen by the other.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/doorbell.hpp"
#include "link/host/session/host_session.hpp"
#include "link/random/random.hpp"

namespace tovrick::host {

struct ConsentAnswer {
    bool accept = false;
    link::SessionPermissions permissions;
    bool operator==(const ConsentAnswer&) const = default;
};

// A line the local user typed in the consent popup.
struct LocalChatLine {
    std::string text;
    bool operator==(const LocalChatLine&) const = default;
};

using ConsentEvent = std::variant<ConsentAnswer, LocalChatLine>;

class ConsentMailbox {
public:
    // `random` is the coin between an answer and a chat line ready together.
    ConsentMailbox(boost::asio::any_io_executor executor, std::shared_ptr<link::Random> random)
        : random_(std::move(random)), bell_(std::move(executor)) {}

    // Sending side. An answer is taken once; later ones, or any after the receiver
    // closed, are dropped.
    void send_answer(const ConsentAnswer& answer);
    void close_answer();
    // False when the session no longer listens.
    bool send_chat(std::string text);
    void close_chat();

    // Receiving side.
    void close_receivers();
    // The next event; none once the answer channel closed without an answer.
    boost::asio::awaitable<std::optional<ConsentEvent>> next();
    // For a task that waits on more than the mailbox: `bell` rings on every change, and
    // the events are taken without waiting.
    void watch(const DoorbellPtr& bell) { listeners_.add(bell); }
    bool ready();
    // Whichever ready source the coin picks first; none while nothing is ready.
    std::optional<std::optional<ConsentEvent>> take_ready();

private:
    void ring();

    std::mutex mutex_;
    std::optional<ConsentAnswer> answer_;
    bool answer_open_ = true;
    std::deque<std::string> chat_;
    bool chat_open_ = true;
    bool receivers_open_ = true;
    std::shared_ptr<link::Random> random_;
    Doorbell bell_;
    Listeners listeners_;
};

}  // namespace tovrick::host
