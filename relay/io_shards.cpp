#include "relay/io_shards.hpp"

#include <string>

#include "platform/thread_name/thread_name.hpp"

namespace tovrick::relay {

// Opens the context's shutdown to the pool, which must shut them all down first.
struct IoShards::Context : boost::asio::io_context {
    Context() : boost::asio::io_context(1) {}
    void shut_down() { shutdown(); }
};

IoShards::IoShards(unsigned count) {
    for (unsigned i = 0; i < std::max(1u, count); ++i) {
        contexts_.push_back(std::make_unique<Context>());
        guards_.push_back(boost::asio::make_work_guard(*contexts_.back()));
    }
}

IoShards::~IoShards() {
    stop();
    join();
    for (auto& c : contexts_) c->shut_down();
}

std::vector<boost::asio::any_io_executor> IoShards::executors() const {
    std::vector<boost::asio::any_io_executor> out;
    for (const auto& c : contexts_) out.emplace_back(c->get_executor());
    return out;
}

boost::asio::io_context& IoShards::first() { return *contexts_.front(); }

void IoShards::spawn(std::size_t index) {
    threads_.emplace_back([context = contexts_[index].get(), index] {
        platform::name_current_thread("tovrick-io-" + std::to_string(index));
        context->run();
    });
}

void IoShards::start() {
    for (std::size_t i = 0; i < contexts_.size(); ++i) spawn(i);
}

void IoShards::run() {
    for (std::size_t i = 1; i < contexts_.size(); ++i) spawn(i);
    contexts_.front()->run();
    stop();
    join();
}

void IoShards::stop() {
    guards_.clear();
    for (auto& c : contexts_) c->stop();
}

}  // namespace tovrick::relay
