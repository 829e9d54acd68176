#include "platform/sized_thread/sized_thread.hpp"

#include <pthread.h>

namespace tovrick::platform {

struct SizedThread::State {
    pthread_t id{};
};

namespace {

void* run_body(void* arg) {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

}  // namespace

std::optional<SizedThread> SizedThread::start(std::size_t stack_bytes, std::function<void()> body) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return std::nullopt;
    pthread_attr_setstacksize(&attr, stack_bytes);
    auto state = std::make_unique<State>();
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    const int rc = pthread_create(&state->id, &attr, run_body, owned.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::nullopt;
    owned.release();  // the thread owns its body now
    return SizedThread(std::move(state));
}

SizedThread::SizedThread(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
SizedThread::SizedThread(SizedThread&& other) noexcept = default;

SizedThread& SizedThread::operator=(SizedThread&& other) noexcept {
    if (this != &other) {
        if (joinable()) join();
        state_ = std::move(other.state_);
    }
    return *this;
}

SizedThread::~SizedThread() {
    if (joinable()) join();
}

void SizedThread::join() {
    if (!state_) return;
    pthread_join(state_->id, nullptr);
    state_.reset();
}

}  // namespace tovrick::platform
