#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

#include "base/error.hpp"

namespace tovrick::platform {

// One network interface with the state the direct path needs to judge its addresses.
struct NetInterface {
    std::string name;
    bool up = false;      // operational status is up
    bool tunnel = false;  // a point-to-point or tunnel device (PPP, IP tunnels, tun)
    std::vector<boost::asio::ip::address> addresses;
};

// The system's interfaces and their IP addresses. May block: call it off the async threads.
Result<std::vector<NetInterface>> list_net_interfaces();

}  // namespace tovrick::platform
