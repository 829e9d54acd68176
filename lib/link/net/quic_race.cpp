#include "link/net/quic_race.hpp"

#include "link/net/attempt_race.hpp"

namespace tovrick::link {

namespace {

std::string task_failure(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

boost::asio::awaitable<Result<QuicAttempt>> race_quic_addrs(boost::asio::any_io_executor executor, Clock& clock,
                                                            Random& random,
                                                            std::vector<boost::asio::ip::udp::endpoint> addresses,
                                                            Clock::duration deadline, QuicRaceTarget target) {
    AttemptRace<QuicAttempt> race;
    race.count = addresses.size();
    race.attempt = [addresses, target](std::size_t i) {
        return connect_quic_addr(addresses[i], target.server_name, target.mode, target.observation, target.anchors,
                                 *target.udp);
    };
    race.discard = [](QuicAttempt& lost) { lost.endpoint->close(); };
    race.abnormal = [](std::exception_ptr e) { return Error{"connection attempt failed: " + task_failure(e)}; };
    race.deadline = deadline;
    race.timed_out = [text = target.server_text] { return Error{"timed out connecting to " + text}; };
    co_return co_await race_attempts(std::move(executor), clock, random, std::move(race));
}

}  // namespace tovrick::link
