#include "session_world.hpp"

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "config/config_context.hpp"
#include "config/live_switches.hpp"
#include "config/relay_settings.hpp"
#include "console/console_origins.hpp"
#include "console/controller_engine_maker.hpp"
#include "host/blocking_work.hpp"
#include "host/capture/process_capture.hpp"
#include "host/host_gate_start.hpp"
#include "host/host_sessions.hpp"
#include "host/host_start.hpp"
#include "proto/hex.hpp"
#include "shell/app_state.hpp"
#include "shell/console_service.hpp"

// Last: Xlib's macros would rename our types.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tovrick::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using nlohmann::json;

constexpr auto kWait = std::chrono::seconds(30);

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

ConsoleClient::ConsoleClient(const std::string& url, std::uint32_t ch) : ch_(ch) {
    static const std::regex form(R"(ws://127\.0\.0\.1:(\d+)(/[0-9a-f]{32}))");
    std::smatch m;
    if (!std::regex_match(url, m, form)) throw std::runtime_error("not a console URL: " + url);
    ws_.next_layer().connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(m[1]))});
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.set(beast::http::field::origin, console::kWebViewOrigins[0]);
    }));
    ws_.read_message_max(0);
    ws_.handshake("127.0.0.1", m[2].str());
}

ConsoleClient::~ConsoleClient() {
    boost::system::error_code ignored;
    ws_.next_layer().close(ignored);
}

ConsoleMessage ConsoleClient::next() {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    bool done = false;
    ws_.async_read(buffer, [&](boost::system::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    io_.restart();
    io_.run_for(kWait);
    if (!done) throw std::runtime_error("the console heard nothing for 30 s");
    if (ec) throw std::runtime_error("the console's connection ended: " + ec.message());
    ConsoleMessage message;
    message.at = Clock::now();
    if (ws_.got_text()) {
        message.json = json::parse(beast::buffers_to_string(buffer.data()));
        return message;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.data().data());
    const std::size_t n = buffer.size();
    if (n < 4 + 24 || le32(bytes) != ch_) return message;
    message.video.assign(bytes + 4, bytes + n);
    if (sid && message.video[0] == 1) {  // as the web interface does once a frame is shown
        std::vector<std::uint8_t> ack{1};
        put_le32(ack, *sid);
        put_le32(ack, le32(message.video.data() + 4));
        ack.push_back(message.video[12]);
        ws_.binary(true);
        ws_.write(asio::buffer(ack));
    }
    return message;
}

void ConsoleClient::send(json request) {
    ws_.text(true);
    ws_.write(asio::buffer(request.dump()));
}

json ConsoleClient::call(json request, std::vector<ConsoleMessage>* seen) {
    const auto id = next_id_++;
    request["id"] = id;
    send(std::move(request));
    while (true) {
        auto message = next();
        if (message.json && (*message.json)["type"] == "reply" && (*message.json)["id"] == id) return *message.json;
        if (seen) seen->push_back(std::move(message));
    }
}

void ConsoleClient::until_server_connected() {
    while (true) {
        const auto message = next();
        if (message.json && (*message.json)["type"] == "server" && (*message.json)["state"]["state"] == "connected")
            return;
    }
}

struct SessionWorld::Engines {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
    asio::strand<asio::io_context::executor_type> host_strand = asio::make_strand(io);
    std::shared_ptr<link::HostStatusWatch> status = std::make_shared<link::HostStatusWatch>(link::HostStatus{});
    std::shared_ptr<host::HostGate> gate = host::open_host_gate(status);
    std::shared_ptr<link::HostCommandQueue> commands = std::make_shared<link::HostCommandQueue>(host_strand);
    std::optional<link::TaskHandle> host_task;
    shell::AppHandle app;
    std::vector<std::jthread> pool;

    // Every task ends on its own strand before the runtime goes: the host's and the
    // console's, then whatever the released engines still had running.
    ~Engines() {
        if (host_task) host_task->abort();
        commands->close();
        if (app) shell::set_console_service(*app, false);
        host_task.reset();
        app.reset();
        work.reset();
        for (const auto by = Clock::now() + std::chrono::seconds(5); !io.stopped() && Clock::now() < by;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        io.stop();  // the console server's accept loop never ends by itself
        pool.clear();
    }
};

SessionWorld::SessionWorld() {
    if (!xvfb_.ready()) throw std::runtime_error("Xvfb didn't start");
    relay_ = std::make_unique<RelayProcess>(2);  // forks: before any thread of ours
    char pattern[] = "/tmp/tovrick-session-bench-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("can't make a config directory");
    dir_ = pattern;

    ::setenv("DISPLAY", xvfb_.name().c_str(), 1);
    config::reset_context(config::ContextOptions{dir_, {}, std::chrono::milliseconds(3000)});
    config::unattended_access_switch().set(true);
    const auto address = "127.0.0.1:" + std::to_string(relay_->quic.port());
    config::relay_settings_watch()->set(config::build_relay_settings(address, proto::to_hex(relay_->fingerprint), ""));

    painter_ = XOpenDisplay(xvfb_.name().c_str());
    if (!painter_) throw std::runtime_error("can't reach Xvfb");
    auto* d = static_cast<Display*>(painter_);
    gc_ = reinterpret_cast<unsigned long>(XCreateGC(d, DefaultRootWindow(d), 0, nullptr));

    engines_ = std::make_unique<Engines>();
    auto& e = *engines_;
    host::HostStartOptions start;
    start.sessions = std::make_shared<host::HostSessions>(e.gate, host::blocking_executor());
    e.host_task = host::spawn_host(e.host_strand, e.status, e.gate, std::make_shared<host::ControlCodeSlot>(),
                                   e.commands, std::move(start));
    e.app = shell::AppState::create(e.io.get_executor(), console::controller_engine_maker(e.io.get_executor()));
    shell::set_console_service(*e.app, true);
    for (int i = 0; i < 3; ++i) e.pool.emplace_back([&io = e.io] { io.run(); });
    url_ = e.app->console_server.console_url().value();

    const auto registered_by = Clock::now() + kWait;
    while (true) {
        const auto now = e.status->get();
        if (now.server == link::ServerState::connected() && now.code) {
            code_ = *now.code;
            break;
        }
        if (Clock::now() > registered_by) throw std::runtime_error("the host didn't register at the relay");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Paired once; every connect measured afterwards is that of a saved device.
    auto first = console();
    const auto reply = first->call({{"cmd", "connect"}, {"code", std::to_string(code_)}, {"ch", 5},
                                    {"pairing", e.gate->pairing()->snapshot().code}});
    if (!reply.contains("ok")) throw std::runtime_error("pairing failed: " + reply.dump());
    host_key_ = reply["ok"]["hostKey"].get<std::string>();
    first->call({{"cmd", "disconnect"}, {"sid", reply["ok"]["sid"]}});
}

SessionWorld::~SessionWorld() {
    engines_.reset();
    // A capture thread still finishing would log into the statics that exit destroys.
    (void)host::process_capture_registry().wait_for_threads(std::chrono::seconds(10));
    if (painter_) {
        auto* d = static_cast<Display*>(painter_);
        XFreeGC(d, reinterpret_cast<GC>(gc_));
        XCloseDisplay(d);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::unique_ptr<ConsoleClient> SessionWorld::console(std::uint32_t ch) const {
    auto client = std::make_unique<ConsoleClient>(url_, ch);
    client->until_server_connected();
    return client;
}

json SessionWorld::connect_request(std::uint32_t ch) const {
    return {{"cmd", "connect"}, {"code", std::to_string(code_)}, {"ch", ch}, {"hostKey", host_key_}};
}

void SessionWorld::change_screen() {
    auto* d = static_cast<Display*>(painter_);
    const auto n = ++changes_;
    XSetForeground(d, reinterpret_cast<GC>(gc_), (n * 0x3f1d27) & 0xffffff);
    XFillRectangle(d, DefaultRootWindow(d), reinterpret_cast<GC>(gc_), static_cast<int>(n * 97 % (kWidth - 300)),
                   static_cast<int>(n * 61 % (kHeight - 300)), 300, 300);
    XSync(d, False);
}

std::vector<std::uint8_t> SessionWorld::grab_screen() {
    auto* d = static_cast<Display*>(painter_);
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("can't read the screen");
    std::vector<std::uint8_t> bgra(std::size_t{kWidth} * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(bgra.data() + std::size_t(y) * kWidth * 4, image->data + std::size_t(y) * image->bytes_per_line,
                    std::size_t{kWidth} * 4);
    XDestroyImage(image);
    return bgra;
}

double SessionWorld::relay_cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(relay_->pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // Fields 14 and 15 (user and system ticks) follow the command name's closing parenthesis.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) rest >> field;
    double user = 0, system = 0;
    rest >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

namespace {

SessionWorld* the_world = nullptr;

// Process-wide statics that a session made (the clipboard's X connection among them)
// would be torn down at exit while the engines' threads still use them: the world goes
// first, and the process ends without running them.
void end_world_and_exit() {
    delete the_world;
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

SessionWorld& session_world() {
    if (!the_world) the_world = new SessionWorld();
    return *the_world;
}

void end_session_world_at_exit() {
    static const bool registered = std::atexit(end_world_and_exit) == 0;
    (void)registered;
}

}  // namespace tovrick::bench
