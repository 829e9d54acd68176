#include "platform/logind/logind.hpp"

#include <systemd/sd-bus.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <mutex>
#include <string>

namespace tovrick::platform {
namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
// The session the calling process belongs to.
constexpr const char* kOwnSessionPath = "/org/freedesktop/login1/session/auto";

std::string bus_error_text(const sd_bus_error& error, int code) {
    if (error.message) return error.message;
    if (error.name) return error.name;
    return std::strerror(-code);
}

class FdInhibitor final : public SleepInhibitor {
public:
    explicit FdInhibitor(int fd) : fd_(fd) {}
    ~FdInhibitor() override { ::close(fd_); }

private:
    int fd_;
};

class BusLogind final : public Logind {
public:
    explicit BusLogind(sd_bus* bus) : bus_(bus) {}
    ~BusLogind() override { sd_bus_flush_close_unref(bus_); }

    Result<std::unique_ptr<SleepInhibitor>> inhibit_sleep(std::string_view why) override {
        const std::lock_guard lock(mutex_);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const std::string reason(why);
        int r = sd_bus_call_method(bus_, kService, kManagerPath, kManager, "Inhibit", &error, &reply, "ssss", "sleep",
                                   "Fennomar", reason.c_str(), "block");
        if (r < 0) return failure("Inhibit", error, r);
        int fd = -1;
        r = sd_bus_message_read(reply, "h", &fd);
        // The reply owns the descriptor it carries; keep a copy of our own.
        const int owned = r < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (r < 0) return fail("Inhibit: " + std::string(std::strerror(-r)));
        if (owned < 0) return fail("Inhibit: " + std::string(std::strerror(errno)));
        return std::make_unique<FdInhibitor>(owned);
    }

    Result<void> lock_session() override {
        const std::lock_guard lock(mutex_);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(bus_, kService, kOwnSessionPath, kSession, "Lock", &error, nullptr, "");
        if (r < 0) return failure("Lock", error, r);
        sd_bus_error_free(&error);
        return {};
    }

    Result<bool> locked_hint() override {
        const std::lock_guard lock(mutex_);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int locked = 0;
        const int r = sd_bus_get_property_trivial(bus_, kService, kOwnSessionPath, kSession, "LockedHint", &error, 'b',
                                                  &locked);
        if (r < 0) return failure("LockedHint", error, r);
        sd_bus_error_free(&error);
        return locked != 0;
    }

private:
    static std::unexpected<Error> failure(std::string_view call, sd_bus_error& error, int code) {
        std::string text = std::string(call) + ": " + bus_error_text(error, code);
        sd_bus_error_free(&error);
        return fail(std::move(text));
    }

    std::mutex mutex_;  // one call at a time on the connection
    sd_bus* bus_;
};

class UnavailableLogind final : public Logind {
public:
    explicit UnavailableLogind(Error reason) : reason_(std::move(reason)) {}
    Result<std::unique_ptr<SleepInhibitor>> inhibit_sleep(std::string_view) override { return std::unexpected(reason_); }
    Result<void> lock_session() override { return std::unexpected(reason_); }
    Result<bool> locked_hint() override { return std::unexpected(reason_); }

private:
    Error reason_;
};

}  // namespace

Result<std::unique_ptr<Logind>> connect_logind() {
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_system(&bus); r < 0)
        return fail("can't reach the system bus: " + std::string(std::strerror(-r)));
    return std::make_unique<BusLogind>(bus);
}

std::unique_ptr<Logind> unavailable_logind(Error reason) { return std::make_unique<UnavailableLogind>(std::move(reason)); }

}  // namespace tovrick::platform
