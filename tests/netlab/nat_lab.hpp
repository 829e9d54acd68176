#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "base/error.hpp"

// Two machines, each behind its own masquerading router, joined by an "internet"
// namespace: everything lives in network namespaces this process makes and removes.
namespace tovrick::netlab {

using IpAddress = boost::asio::ip::address;

// Runs a program (no shell) and returns what it wrote on stdout and stderr.
Result<std::string> run_program(const std::vector<std::string>& argv);

// Why this machine can't build the lab (not root, no namespaces, no veth or nf_tables,
// `ip` or `nft` missing), or none when it can. Only environment faults land here: a
// fault in the lab itself fails the test instead.
std::optional<std::string> lab_unavailable();

struct NatSide {
    std::string router;    // namespace names
    std::string machine;
    IpAddress outside;     // the router's address towards the internet: what peers see
    IpAddress machine_ip;  // the machine's private address behind it
};

class NatLab {
public:
    // Removes leftovers of dead runs first, then builds the topology.
    static Result<std::unique_ptr<NatLab>> create();
    ~NatLab();
    NatLab(const NatLab&) = delete;
    NatLab& operator=(const NatLab&) = delete;

    const std::string& internet() const { return internet_; }
    // An address of the internet namespace itself, for servers.
    IpAddress server_ip() const;
    const NatSide& a() const { return a_; }
    const NatSide& b() const { return b_; }

    // Drops every UDP datagram forwarded between the two routers (or stops doing so).
    Result<void> drop_udp_between_routers(bool on);
    // UDP datagrams the switch dropped since it was last turned on.
    Result<std::uint64_t> dropped_udp();

private:
    explicit NatLab(std::string prefix);
    Result<void> build();
    Result<void> in(const std::string& netns, std::vector<std::string> argv);

    std::string prefix_;
    std::string internet_;
    NatSide a_, b_;
    std::vector<std::string> made_;  // namespaces to remove
    bool dropping_ = false;
};

}  // namespace tovrick::netlab
