#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tovrick::link::quic {

class Connection;

// The server connections of one endpoint whose handshakes are still under way; one
// still handshaking at its deadline is closed. Runs on the endpoint's strand.
class HandshakeWatch : public std::enable_shared_from_this<HandshakeWatch> {
public:
    explicit HandshakeWatch(const boost::asio::any_io_executor& strand) : timer_(strand) {}

    void add(const std::shared_ptr<Connection>& conn, std::chrono::milliseconds deadline);
    // How many are still handshaking.
    std::size_t count();
    void stop();

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Entry {
        TimePoint until;
        std::weak_ptr<Connection> conn;
    };
    void prune();
    void arm();
    void expire();

    std::vector<Entry> entries_;
    boost::asio::steady_timer timer_;
    TimePoint armed_for_ = TimePoint::max();
    bool stopped_ = false;
};

}  // namespace tovrick::link::quic
