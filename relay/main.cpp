#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "base/trace.hpp"
#include "logging/logging_setup.hpp"
#include "proto/hex.hpp"
#include "relay/io_shards.hpp"
#include "relay/relay_server.hpp"
#include "relay/state_identity.hpp"

namespace {

using tcp = boost::asio::ip::tcp;

constexpr const char* kUsage =
    "usage: tovrick-relay --listen HOST:PORT [--state DIR | --cert PEM --key PEM]\n"
    "\n"
    "The rendezvous and relay server: hosts register control codes, controllers ask for\n"
    "them, and the server relays each session between the two. It listens for QUIC on\n"
    "UDP and for WebSockets over TLS on TCP, both at the same port.\n"
    "\n"
    "  --listen HOST:PORT  the address to listen at, an IP address and a port\n"
    "                      (an IPv6 address in brackets); port 0 picks a free one\n"
    "  --state DIR         the owner-only folder that keeps the server's certificate and\n"
    "                      key across restarts, made on first use (default: $STATE_DIRECTORY,\n"
    "                      else $XDG_STATE_HOME/tovrick-relay, else ~/.local/state/tovrick-relay)\n"
    "  --cert PEM          a certificate chain to present instead, with --key\n"
    "  --key PEM           the private key of --cert\n"
    "  --threads N         threads that serve the connections, 1 to 256 (default: one per\n"
    "                      processor)\n"
    "  --help              this text\n"
    "\n"
    "Log lines go to standard error; TOVRICK_LOG sets their levels (for example\n"
    "TOVRICK_LOG=debug or TOVRICK_LOG=info,tovrick_relay=debug). SIGINT or SIGTERM stops it.\n";

struct Options {
    std::string listen;
    std::string cert;
    std::string key;
    std::string state;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    bool help = false;
};

tovrick::Result<unsigned> parse_threads(std::string_view text) {
    unsigned n = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || err != std::errc{} || end != text.data() + text.size() || n < 1 || n > 256)
        return tovrick::fail("not a thread count from 1 to 256: " + std::string(text));
    return n;
}

tovrick::Result<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
            return o;
        }
        if (a != "--listen" && a != "--cert" && a != "--key" && a != "--state" && a != "--threads")
            return tovrick::fail("unknown option " + std::string(a));
        if (i + 1 >= argc) return tovrick::fail("missing value after " + std::string(a));
        if (a == "--threads") {
            auto n = parse_threads(argv[++i]);
            if (!n) return std::unexpected(n.error());
            o.threads = *n;
            continue;
        }
        std::string& slot = a == "--listen" ? o.listen : a == "--cert" ? o.cert : a == "--key" ? o.key : o.state;
        slot = argv[++i];
    }
    if (o.listen.empty()) return tovrick::fail("--listen HOST:PORT is required");
    if (o.cert.empty() != o.key.empty()) return tovrick::fail("--cert and --key go together");
    if (!o.cert.empty() && !o.state.empty()) return tovrick::fail("--state and --cert exclude each other");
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
    const std::string_view port_text = std::string_view(text).substr(colon + 1);
    unsigned port = 0;
    const auto [end, err] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || err != std::errc{} || end != port_text.data() + port_text.size() || port > 65535)
        return tovrick::fail("not a port number: " + std::string(port_text));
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
    if (o.cert.empty()) {
        const auto folder = o.state.empty() ? tovrick::relay::default_state_folder() : std::filesystem::path(o.state);
        auto kept = tovrick::relay::load_or_create_identity(folder);
        if (!kept) return tovrick::fail("can't keep the server's certificate", kept.error());
        tovrick::trace::info("tovrick_relay", "certificate kept in the state folder", {{"path", folder.string()}});
        return kept;
    }
    auto cert = read_file(o.cert);
    if (!cert) return std::unexpected(cert.error());
    auto key = read_file(o.key);
    if (!key) return std::unexpected(key.error());
    return tovrick::link::PemIdentity{*cert, *key};
}

}  // namespace

int main(int argc, char** argv) {
    tovrick::app::init_server_logging();
    auto options = parse(argc, argv);
    if (options && options->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Caught from the start: a stop during start-up is a clean stop too.
    tovrick::relay::IoShards shards(options ? options->threads : 1);
    auto& io = shards.first();
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    boost::asio::steady_timer grace(io);
    std::shared_ptr<tovrick::relay::RelayServer> server;
    signals.async_wait([&](const boost::system::error_code&, int signal) {
        tovrick::trace::info("tovrick_relay", "stopping", {{"signal", signal}});
        // Let the clients' connections see their close before the process ends.
        if (server) server->stop();
        grace.expires_after(std::chrono::milliseconds(300));
        grace.async_wait([&](const boost::system::error_code&) { shards.stop(); });
    });

    auto at = options ? parse_endpoint(options->listen) : tovrick::Result<tcp::endpoint>(std::unexpected(options.error()));
    auto id = options ? identity(*options) : tovrick::Result<tovrick::link::PemIdentity>(std::unexpected(options.error()));
    auto fp = id ? tovrick::link::pem_fingerprint(id->certificate) : tovrick::Result<tovrick::link::Fingerprint>(std::unexpected(id.error()));
    if (!at || !fp) {
        std::fprintf(stderr, "tovrick-relay: %s\n%s", (!at ? at.error() : fp.error()).text().c_str(), kUsage);
        return 2;
    }
    auto started = tovrick::relay::RelayServer::start(shards.executors(), *at, *id);
    if (!started) {
        std::fprintf(stderr, "tovrick-relay: %s\n", started.error().text().c_str());
        return 1;
    }
    server = *started;
    const auto quic_at = server->quic_endpoint();
    std::printf("tovrick-relay: QUIC on udp %s\n",
                tovrick::link::endpoint_text(tcp::endpoint(quic_at.address(), quic_at.port())).c_str());
    std::printf("tovrick-relay: WSS on tcp %s\n", tovrick::link::endpoint_text(server->wss_endpoint()).c_str());
    std::printf("tovrick-relay: certificate sha256 %s\n", tovrick::proto::to_hex(*fp).c_str());
    std::fflush(stdout);
    // Each connection keeps to one thread, so its TLS and framing run there while another
    // connection's run on the next.
    shards.run();
    return 0;
}
