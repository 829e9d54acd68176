/*
 * Passes an answer and chat lines from the sending side to a waiting coroutine or to a task with
 * its own bell. Senders change the state under the mutex and ring once it is released, so a woken
 * receiver does not find it still held by them. Receivers then look at the state itself to learn
 * what happened.
 */
#include "host/consent/consent_mailbox.hpp"

namespace tovrick::host {

void ConsentMailbox::send_answer(const ConsentAnswer& answer) {
    {
        const std::lock_guard lock(mutex_);
        if (!answer_open_ || !receivers_open_) return;
        answer_ = answer;
        answer_open_ = false;
    }
    ring();
}

void ConsentMailbox::close_answer() {
    {
        const std::lock_guard lock(mutex_);
        answer_open_ = false;
    }
    ring();
}

bool ConsentMailbox::send_chat(std::string text) {
    {
        const std::lock_guard lock(mutex_);
        if (!chat_open_ || !receivers_open_) return false;
        chat_.push_back(std::move(text));
    }
    ring();
    return true;
}

void ConsentMailbox::close_chat() {
    {
        const std::lock_guard lock(mutex_);
        chat_open_ = false;
    }
    ring();
}

void ConsentMailbox::close_receivers() {
    const std::lock_guard lock(mutex_);
    receivers_open_ = false;
    answer_.reset();
    chat_.clear();
}

void ConsentMailbox::ring() {
    bell_.ring();
    listeners_.ring_all();
}

bool ConsentMailbox::ready() {
    const std::lock_guard lock(mutex_);
    return receivers_open_ && (answer_.has_value() || !answer_open_ || !chat_.empty());
}

// An empty outer optional means nothing is ready; an empty inner one means the answer channel is
// closed and its answer, if there was one, was already taken.
std::optional<std::optional<ConsentEvent>> ConsentMailbox::take_ready() {
    const std::lock_guard lock(mutex_);
    const bool answer_ready = answer_.has_value() || !answer_open_;
    const bool chat_ready = !chat_.empty();
    if (!answer_ready && !chat_ready) return std::nullopt;
    // The coin is drawn only when both are ready, so neither source has a fixed priority over the
    // other.
    const bool chat_first = chat_ready && (!answer_ready || random_->uniform(1) != 0);
    if (chat_first) {
        LocalChatLine line{std::move(chat_.front())};
        chat_.pop_front();
        return std::optional<ConsentEvent>{std::move(line)};
    }
    if (answer_) return std::optional<ConsentEvent>{*std::exchange(answer_, std::nullopt)};
    return std::optional<ConsentEvent>{};
}

boost::asio::awaitable<std::optional<ConsentEvent>> ConsentMailbox::next() {
    while (true) {
        auto ready = take_ready();
        if (ready) co_return std::move(*ready);
        // A ring need not bring an event, as when close_chat rings, so the state is looked at
        // again after every wait.
        co_await bell_.wait();
    }
}

}  // namespace tovrick::host
