#pragma once

// A server process of a test's own that writes one line on a descriptor it is given
// once it is ready (Xvfb's display number, a bus daemon's address); stopped and
// reaped at the end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace tovrick::testing_support {

class AnnouncingProcess {
public:
    // `args` with "{fd}" where the descriptor number goes (alone or inside an argument).
    explicit AnnouncingProcess(std::vector<std::string> args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        for (auto& a : args)
            if (const auto at = a.find("{fd}"); at != std::string::npos) a.replace(at, 4, fd);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) pid_ = -1;
        else read_line(fds[0]);
        ::close(fds[0]);
    }

    ~AnnouncingProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    AnnouncingProcess(const AnnouncingProcess&) = delete;
    AnnouncingProcess& operator=(const AnnouncingProcess&) = delete;

    // Empty when the process did not announce itself within 30 seconds.
    const std::string& line() const { return line_; }

private:
    void read_line(int fd) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char c = 0;
            if (::read(fd, &c, 1) != 1) break;
            if (c == '\n') {
                line_ = text;
                return;
            }
            text += c;
        }
    }

    pid_t pid_ = -1;
    std::string line_;
};

}  // namespace tovrick::testing_support
