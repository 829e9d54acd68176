// The login manager backend against a bus daemon of the test's own, where a stand-in
// service owns the login manager's name.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/announcing_process.hpp"
#include "base/trace_capture.hpp"
#include "platform/logind/logind.hpp"

namespace tovrick::platform {
namespace {

using namespace std::chrono_literals;

// A private bus daemon; its address once it listens.
class BusDaemon {
public:
    const std::string& address() const { return process_.line(); }

private:
    testing_support::AnnouncingProcess process_{
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"}};
};

// What the stand-in login manager saw, shared with its thread.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> inhibits;  // "what who why mode"
    std::vector<int> lock_ends;         // read ends of the descriptors handed out
    int locks = 0;
    bool locked = false;
};

int on_inhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& seen = *static_cast<Seen*>(userdata);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (const int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode); r < 0) return r;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
    {
        const std::lock_guard lock(seen.mutex);
        seen.inhibits.push_back(std::string(what) + " " + who + " " + why + " " + mode);
        seen.lock_ends.push_back(fds[0]);
    }
    const int r = sd_bus_reply_method_return(m, "h", fds[1]);
    ::close(fds[1]);
    return r;
}

int on_lock(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& seen = *static_cast<Seen*>(userdata);
    {
        const std::lock_guard lock(seen.mutex);
        ++seen.locks;
        seen.locked = true;
    }
    return sd_bus_reply_method_return(m, "");
}

int on_locked_hint(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                   sd_bus_error*) {
    auto& seen = *static_cast<Seen*>(userdata);
    const std::lock_guard lock(seen.mutex);
    return sd_bus_message_append(reply, "b", seen.locked ? 1 : 0);
}

const sd_bus_vtable manager_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable session_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Lock", "", "", on_lock, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("LockedHint", "b", on_locked_hint, 0, 0),
    SD_BUS_VTABLE_END,
};

// The stand-in service, served on its own thread until destroyed.
class StandInLoginManager {
public:
    explicit StandInLoginManager(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        sd_bus_negotiate_fds(bus_, 1);
        if (sd_bus_start(bus_) < 0) return;
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 manager_vtable, &seen);
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1/session/auto",
                                 "org.freedesktop.login1.Session", session_vtable, &seen);
        ready_ = sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
        thread_ = std::thread([this] {
            while (!stop_) {
                if (sd_bus_process(bus_, nullptr) > 0) continue;
                sd_bus_wait(bus_, 50'000);
            }
        });
    }
    ~StandInLoginManager() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
        for (int fd : seen.lock_ends) ::close(fd);
    }
    bool ready() const { return ready_; }

    // Whether every copy of the lock's descriptor was closed within `wait`: the bus
    // daemon and this service may close theirs a little after the reply arrived.
    bool released(std::size_t lock, std::chrono::milliseconds wait) {
        int fd = -1;
        {
            const std::lock_guard guard(seen.mutex);
            fd = seen.lock_ends.at(lock);
        }
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) == 1 && (p.revents & POLLHUP) != 0;
    }

    Seen seen;

private:
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

TEST(LogindBus, InhibitsSleepLocksTheSessionAndReadsItsLockedHint) {
    BusDaemon daemon;
    ASSERT_FALSE(daemon.address().empty());
    StandInLoginManager manager(daemon.address());
    ASSERT_TRUE(manager.ready());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.address().c_str(), 1);
    auto logind = connect_logind();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(logind) << logind.error().text();

    auto inhibitor = (*logind)->inhibit_sleep("Tovrick: a remote session is active");
    ASSERT_TRUE(inhibitor) << inhibitor.error().text();
    {
        const std::lock_guard lock(manager.seen.mutex);
        EXPECT_EQ(manager.seen.inhibits,
                  std::vector<std::string>{"sleep Fennomar Tovrick: a remote session is active block"});
    }
    EXPECT_FALSE(manager.released(0, 0ms));  // the holder's copy keeps it open
    inhibitor->reset();
    EXPECT_TRUE(manager.released(0, 30s));

    EXPECT_EQ((*logind)->locked_hint(), Result<bool>(false));
    ASSERT_TRUE((*logind)->lock_session());
    EXPECT_EQ((*logind)->locked_hint(), Result<bool>(true));
}

TEST(LogindBus, WithoutTheServiceEveryCallFails) {
    BusDaemon daemon;
    ASSERT_FALSE(daemon.address().empty());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.address().c_str(), 1);
    auto logind = connect_logind();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(logind);
    EXPECT_FALSE((*logind)->inhibit_sleep("why"));
    EXPECT_FALSE((*logind)->lock_session());
    EXPECT_FALSE((*logind)->locked_hint());
}

TEST(LogindBus, NoBusIsAnError) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    auto logind = connect_logind();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_FALSE(logind);
    EXPECT_TRUE(logind.error().text().starts_with("can't reach the system bus: ")) << logind.error().text();
}

// The process-wide connection is made once: this must be the process's first use of it.
TEST(LogindBus, WithoutASystemBusTheHostSaysSoOnceAndEveryCallFails) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    trace::Capture capture;
    Logind& first = system_logind();
    Logind& second = system_logind();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_EQ(&first, &second);
    EXPECT_FALSE(first.inhibit_sleep("why"));
    EXPECT_FALSE(first.lock_session());
    std::size_t lines = 0;
    for (const auto& e : capture.events())
        if (e.message.starts_with("keeping the computer awake and locking the screen are unavailable: ")) ++lines;
    EXPECT_EQ(lines, 1u);
}

}  // namespace
}  // namespace tovrick::platform
