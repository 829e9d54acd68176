#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "proto/hex.hpp"
#include "relay/relay_server.hpp"

namespace {

using tcp = boost::asio::ip::tcp;

struct Options {
    std::string listen;
    std::string cert;
    std::string key;
};

tovrick::Result<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (i + 1 >= argc) return tovrick::fail("missing value after " + std::string(a));
        if (a == "--listen") o.listen = argv[++i];
        else if (a == "--cert") o.cert = argv[++i];
        else if (a == "--key") o.key = argv[++i];
        else return tovrick::fail("unknown option " + std::string(a));
    }
    if (o.listen.empty()) return tovrick::fail("--listen HOST:PORT is required");
    if (o.cert.empty() != o.key.empty()) return tovrick::fail("--cert and --key go together");
    return o;
}

tovrick::Result<tcp::endpoint> parse_endpoint(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return tovrick::fail("expected HOST:PORT, got " + text);
    std::string host = text.substr(0, colon);
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(host, ec);
    if (ec) return tovrick::fail("not an IP address: " + host);
    const unsigned long port = std::stoul(text.substr(colon + 1));
    if (port > 65535) return tovrick::fail("port out of range: " + text.substr(colon + 1));
    return tcp::endpoint(address, static_cast<unsigned short>(port));
}

tovrick::Result<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return tovrick::fail("can't read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

tovrick::Result<tovrick::link::PemIdentity> identity(const Options& o) {
    if (o.cert.empty()) return tovrick::link::make_self_signed_identity("tovrick");
    auto cert = read_file(o.cert);
    if (!cert) return std::unexpected(cert.error());
    auto key = read_file(o.key);
    if (!key) return std::unexpected(key.error());
    return tovrick::link::PemIdentity{*cert, *key};
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    auto at = options ? parse_endpoint(options->listen) : tovrick::Result<tcp::endpoint>(std::unexpected(options.error()));
    auto id = options ? identity(*options) : tovrick::Result<tovrick::link::PemIdentity>(std::unexpected(options.error()));
    auto fp = id ? tovrick::link::pem_fingerprint(id->certificate) : tovrick::Result<tovrick::link::Fingerprint>(std::unexpected(id.error()));
    if (!at || !fp) {
        std::fprintf(stderr, "tovrick-relay: %s\nusage: tovrick-relay --listen HOST:PORT [--cert PEM --key PEM]\n",
                     (!at ? at.error() : fp.error()).text().c_str());
        return 2;
    }
    boost::asio::io_context io;
    auto server = tovrick::relay::RelayServer::start(io.get_executor(), *at, *id);
    if (!server) {
        std::fprintf(stderr, "tovrick-relay: %s\n", server.error().text().c_str());
        return 1;
    }
    const auto quic_at = (*server)->quic_endpoint();
    std::printf("tovrick-relay: QUIC on udp %s\n",
                tovrick::link::endpoint_text(tcp::endpoint(quic_at.address(), quic_at.port())).c_str());
    std::printf("tovrick-relay: WSS on tcp %s\n", tovrick::link::endpoint_text((*server)->wss_endpoint()).c_str());
    std::printf("tovrick-relay: certificate sha256 %s\n", tovrick::proto::to_hex(*fp).c_str());
    std::fflush(stdout);

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    boost::asio::steady_timer grace(io);
    signals.async_wait([&](const boost::system::error_code&, int) {
        // Let the clients' connections see their close before the process ends.
        (*server)->stop();
        grace.expires_after(std::chrono::milliseconds(300));
        grace.async_wait([&](const boost::system::error_code&) { io.stop(); });
    });
    io.run();
    return 0;
}
