#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/error.hpp"

namespace tovrick::link {

struct ServerAddrs {
    std::vector<boost::asio::ip::udp::endpoint> addrs;  // non-empty, in the order to try
    std::string server_name;                           // TLS server name of every attempt
};

// Trims the text; a leading "wss://" goes with every trailing "/" (scheme_seen true).
std::pair<std::string, bool> normalize_server(std::string_view text);

// Drops exact duplicates, then alternates address families starting with the first's.
std::vector<boost::asio::ip::udp::endpoint> order_server_addrs(std::vector<boost::asio::ip::udp::endpoint> addrs);

// "host:port" through the system resolver; IP hosts get the server name "tovrick".
boost::asio::awaitable<Result<ServerAddrs>> resolve_server(std::string server);

// The TLS server name of a server text (the part that needs no resolver).
std::string server_name_of(std::string_view server);

// "1.2.3.4:443" or "[::1]:443".
std::string addr_text(const boost::asio::ip::udp::endpoint& addr);

}  // namespace tovrick::link
