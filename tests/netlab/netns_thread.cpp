#include "netns_thread.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovrick::netlab {

Result<std::unique_ptr<NetnsThread>> NetnsThread::enter(const std::string& netns) {
    std::unique_ptr<NetnsThread> t(new NetnsThread());
    std::promise<std::string> entered;
    auto outcome = entered.get_future();
    t->thread_ = std::thread([self = t.get(), path = "/var/run/netns/" + netns, &entered] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        const int err = errno;
        if (fd >= 0) ::close(fd);
        entered.set_value(ok ? std::string() : path + ": " + std::strerror(err));
        if (!ok) return;
        // Closes post work of their own (a CONNECTION_CLOSE to send, tasks to end): give
        // them a moment. Keep-alive timers of connections nobody closed would hold the
        // thread forever; the io_context's destruction reclaims their tasks.
        std::chrono::steady_clock::time_point give_up{};
        while (true) {
            self->io_.run_for(std::chrono::milliseconds(50));
            if (self->io_.stopped()) break;
            if (self->quitting_) {
                const auto now = std::chrono::steady_clock::now();
                if (give_up == std::chrono::steady_clock::time_point{}) give_up = now + std::chrono::milliseconds(300);
                if (now > give_up) break;
            }
        }
    });
    const std::string why = outcome.get();
    if (!why.empty()) {
        t->thread_.join();
        t->work_.reset();
        return fail("can't enter the namespace " + why);
    }
    return t;
}

NetnsThread::~NetnsThread() {
    work_.reset();
    quitting_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace tovrick::netlab
