#include "relay_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "proto/hex.hpp"

namespace tovrick::bench {
namespace {

namespace asio = boost::asio;

// The text after the last space of a line, without its line end.
std::string last_word(const std::string& line) {
    std::string word = line.substr(line.rfind(' ') + 1);
    while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
    return word;
}

unsigned short port_of(const std::string& address) {
    return static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
}

void stop_child(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A loopback socket of `type`, bound to a free port; the port comes back in `port`.
int bound_socket(int type, unsigned short& port) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("can't bind a loopback socket");
    port = ntohs(a.sin_port);
    return fd;
}

sockaddr_in loopback(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

void copy_fd(int from, int to) {
    std::array<char, 256 * 1024> buf{};
    while (true) {
        const ssize_t n = ::read(from, buf.data(), buf.size());
        if (n <= 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w <= 0) return;
            done += w;
        }
    }
    ::shutdown(to, SHUT_WR);
}

[[noreturn]] void run_forwarder(int listener, int udp, unsigned short tcp_to, unsigned short udp_to) {
    std::thread datagrams([udp, udp_to] {
        const sockaddr_in to = loopback(udp_to);
        std::array<char, 65536> buf{};
        while (true) {
            const ssize_t n = ::recv(udp, buf.data(), buf.size(), 0);
            if (n < 0) break;
            (void)::sendto(udp, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to),
                           sizeof to);
        }
    });
    datagrams.detach();
    const int in = ::accept(listener, nullptr, nullptr);
    const int out = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = loopback(tcp_to);
    if (in < 0 || ::connect(out, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) std::_Exit(1);
    const int one = 1;
    ::setsockopt(in, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread back([in, out] { copy_fd(out, in); });
    copy_fd(in, out);
    back.join();
    // Stays until it is stopped, so the parent's wait is the one place it ends.
    while (true) ::pause();
}

}  // namespace

RelayProcess::RelayProcess(unsigned threads) {
    std::string dir = (std::filesystem::temp_directory_path() / "bench-relay-XXXXXX").string();
    if (!::mkdtemp(dir.data())) throw std::runtime_error("can't make a state folder");
    state_ = dir;
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("can't make a pipe");
    const std::string thread_text = std::to_string(threads);
    const char* binary = std::getenv("TOVRICK_RELAY_BIN") ? std::getenv("TOVRICK_RELAY_BIN") : TOVRICK_RELAY_BIN;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a bench that dies takes its relay with it
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(out[0]);
        ::execl(binary, binary, "--listen", "127.0.0.1:0", "--state", dir.c_str(), "--threads", thread_text.c_str(),
                static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    std::array<char, 512> line{};
    for (int i = 0; i < 3; ++i) {
        if (!std::fgets(line.data(), line.size(), lines)) throw std::runtime_error("tovrick-relay did not start");
        const std::string text = line.data();
        if (text.find("QUIC on udp") != std::string::npos) quic = {asio::ip::make_address("127.0.0.1"), port_of(last_word(text))};
        if (text.find("WSS on tcp") != std::string::npos) wss = {asio::ip::make_address("127.0.0.1"), port_of(last_word(text))};
        if (text.find("sha256") != std::string::npos) fingerprint = proto::parse_sha256_hex(last_word(text)).value();
    }
    std::fclose(lines);
}

RelayProcess::~RelayProcess() {
    stop_child(pid_);
    std::error_code ignored;
    std::filesystem::remove_all(state_, ignored);
}

ForwarderProcess::ForwarderProcess(asio::ip::tcp::endpoint tcp_to, asio::ip::udp::endpoint udp_to) {
    unsigned short tcp_port = 0;
    unsigned short udp_port = 0;
    const int listener = bound_socket(SOCK_STREAM, tcp_port);
    const int udp = bound_socket(SOCK_DGRAM, udp_port);
    if (::listen(listener, 1) != 0) throw std::runtime_error("can't listen");
    tcp_at_ = {asio::ip::make_address("127.0.0.1"), tcp_port};
    udp_at_ = {asio::ip::make_address("127.0.0.1"), udp_port};
    pid_ = ::fork();
    if (pid_ == 0) run_forwarder(listener, udp, tcp_to.port(), udp_to.port());
    ::close(listener);
    ::close(udp);
}

ForwarderProcess::~ForwarderProcess() { stop_child(pid_); }

}  // namespace tovrick::bench
