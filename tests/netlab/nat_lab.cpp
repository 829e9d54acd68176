#include "nat_lab.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

extern char** environ;

namespace tovrick::netlab {
namespace {

constexpr std::string_view kPrefix = "tvnat";

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void close_end(int i) {
        ::close(fd[i]);
        fd[i] = -1;
    }
};

std::string joined(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
    return s;
}

// stdin text for the program, none: /dev/null.
Result<std::string> spawn(const std::vector<std::string>& argv, const std::string& input) {
    Pipe out, in;
    if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(in.fd, O_CLOEXEC) != 0) return fail("can't make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(argv[0] + ": " + std::strerror(rc));
    out.close_end(1);
    in.close_end(0);
    // Small inputs only: the rulesets fit in the pipe, so writing first can't deadlock.
    if (!input.empty() && ::write(in.fd[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        return fail(joined(argv) + ": can't write its input");
    in.close_end(1);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out.fd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(joined(argv) + " failed: " + text);
    return text;
}

Result<void> nft(const std::string& netns, const std::string& ruleset) {
    auto r = spawn({"ip", "netns", "exec", netns, "nft", "-f", "-"}, ruleset);
    if (!r) return std::unexpected(r.error());
    return {};
}

// Namespaces of earlier runs whose process is gone (a crash skips the destructor).
// Those of a live process are another test running beside this one.
void remove_stale() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/var/run/netns", ec)) {
        const std::string name = entry.path().filename();
        if (!name.starts_with(kPrefix)) continue;
        const auto dash = name.find('-', kPrefix.size());
        const std::string digits = name.substr(kPrefix.size(), dash - kPrefix.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH)) (void)spawn({"ip", "netns", "del", name}, {});
    }
}

std::string own_prefix() { return std::string(kPrefix) + std::to_string(::getpid()); }

// A home router: forwards, masquerades what leaves on "out", and drops unsolicited
// traffic to itself. The drop matters for punching: an early probe from the peer
// that the router accepted would leave a conntrack entry whose reply tuple is the
// very mapping the machine's own first datagram to that peer needs, and the
// masquerade would then move that datagram to another port.
constexpr const char* kRouterRules = R"(
table ip nat {
  chain post { type nat hook postrouting priority srcnat; policy accept; oifname "out" masquerade; }
}
table ip filter {
  chain input { type filter hook input priority filter; policy accept; iifname "out" ct state new drop; }
}
)";

// Everything the internet forwards runs between the two routers; its own input (the
// server) is untouched.
constexpr const char* kDropUdpRules = R"(
table ip udpdrop {
  chain forward { type filter hook forward priority filter; policy accept; meta l4proto udp counter drop; }
}
)";

}  // namespace

Result<std::string> run_program(const std::vector<std::string>& argv) { return spawn(argv, {}); }

std::optional<std::string> lab_unavailable() {
    for (const char* tool : {"ip", "nft"}) {
        auto r = spawn({tool, "-V"}, {});
        if (!r) return std::string(tool) + " is not usable: " + r.error().text();
    }
    remove_stale();
    const std::string probe = own_prefix() + "-probe";
    auto made = spawn({"ip", "netns", "add", probe}, {});
    if (!made) return "can't make a network namespace: " + made.error().text();
    std::optional<std::string> why;
    if (auto r = spawn({"ip", "-n", probe, "link", "add", "p0", "type", "veth", "peer", "name", "p1"}, {}); !r)
        why = "can't make veth pairs: " + r.error().text();
    else if (auto n = nft(probe, kRouterRules); !n)
        why = "can't use nftables masquerade: " + n.error().text();
    (void)spawn({"ip", "netns", "del", probe}, {});
    return why;
}

NatLab::NatLab(std::string prefix) : prefix_(std::move(prefix)) {}

NatLab::~NatLab() {
    for (const auto& n : made_) (void)spawn({"ip", "netns", "del", n}, {});
}

Result<std::unique_ptr<NatLab>> NatLab::create() {
    remove_stale();
    std::unique_ptr<NatLab> lab(new NatLab(own_prefix()));
    if (auto r = lab->build(); !r) return fail("can't build the NAT lab", r.error());
    return lab;
}

IpAddress NatLab::server_ip() const { return boost::asio::ip::make_address("192.0.2.1"); }

Result<void> NatLab::in(const std::string& netns, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "-n", netns});
    auto r = spawn(argv, {});
    if (!r) return std::unexpected(r.error());
    return {};
}

Result<void> NatLab::build() {
    internet_ = prefix_ + "-inet";
    a_ = {prefix_ + "-ra", prefix_ + "-ma", boost::asio::ip::make_address("198.51.100.2"),
          boost::asio::ip::make_address("10.1.0.2")};
    b_ = {prefix_ + "-rb", prefix_ + "-mb", boost::asio::ip::make_address("203.0.113.2"),
          boost::asio::ip::make_address("10.2.0.2")};
    for (const auto& n : {internet_, a_.router, a_.machine, b_.router, b_.machine}) {
        if (auto r = spawn({"ip", "netns", "add", n}, {}); !r) return std::unexpected(r.error());
        made_.push_back(n);
        if (auto r = in(n, {"link", "set", "lo", "up"}); !r) return r;
    }
    // Each pair is made inside its namespaces: nothing passes through this one.
    struct Link {
        std::string ns, name, addr, peer_ns, peer_name, peer_addr;
    };
    const std::vector<Link> links = {
        {internet_, "ia", "198.51.100.1/24", a_.router, "out", "198.51.100.2/24"},
        {internet_, "ib", "203.0.113.1/24", b_.router, "out", "203.0.113.2/24"},
        {a_.router, "in", "10.1.0.1/24", a_.machine, "eth", "10.1.0.2/24"},
        {b_.router, "in", "10.2.0.1/24", b_.machine, "eth", "10.2.0.2/24"},
    };
    for (const auto& l : links) {
        if (auto r = in(l.ns, {"link", "add", l.name, "type", "veth", "peer", "name", l.peer_name, "netns", l.peer_ns});
            !r)
            return r;
        for (const auto& [ns, name, addr] : {std::tuple{l.ns, l.name, l.addr}, {l.peer_ns, l.peer_name, l.peer_addr}}) {
            if (auto r = in(ns, {"addr", "add", addr, "dev", name}); !r) return r;
            if (auto r = in(ns, {"link", "set", name, "up"}); !r) return r;
        }
    }
    if (auto r = in(internet_, {"addr", "add", server_ip().to_string() + "/32", "dev", "lo"}); !r) return r;
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {a_.router, "198.51.100.1"}, {b_.router, "203.0.113.1"}, {a_.machine, "10.1.0.1"}, {b_.machine, "10.2.0.1"}};
    for (const auto& [ns, via] : defaults)
        if (auto r = in(ns, {"route", "add", "default", "via", via}); !r) return r;
    for (const auto& ns : {internet_, a_.router, b_.router}) {
        // /proc/sys/net belongs to the namespace of whoever writes it.
        auto r = spawn({"ip", "netns", "exec", ns, "sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"}, {});
        if (!r) return std::unexpected(r.error());
    }
    for (const auto& router : {a_.router, b_.router})
        if (auto r = nft(router, kRouterRules); !r) return r;
    return {};
}

Result<void> NatLab::drop_udp_between_routers(bool on) {
    if (on == dropping_) return {};
    auto r = on ? nft(internet_, kDropUdpRules) : nft(internet_, "delete table ip udpdrop\n");
    if (r) dropping_ = on;
    return r;
}

Result<std::uint64_t> NatLab::dropped_udp() {
    auto listing = spawn({"ip", "netns", "exec", internet_, "nft", "list", "table", "ip", "udpdrop"}, {});
    if (!listing) return std::unexpected(listing.error());
    std::smatch m;
    if (!std::regex_search(*listing, m, std::regex(R"(counter packets (\d+))"))) return fail("no drop counter");
    return std::stoull(m[1].str());
}

}  // namespace tovrick::netlab
