#include "rig/consent_control.hpp"

#include <unistd.h>

#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/trace.hpp"
#include "host/consent/consent_actions.hpp"
#include "host/host_status_json.hpp"

namespace tovrick::rig {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kMaxActionLine = 64 * 1024;

void run_action(std::string_view line, const PrintLine& print) {
    const auto args = nlohmann::json::parse(line, nullptr, false);
    const auto action = args.is_object() ? args.find("action") : args.end();
    if (args.is_discarded() || action == args.end() || !action->is_string()) {
        print("action-failed", "not a JSON object with an action");
        return;
    }
    const std::string& name = action->get_ref<const std::string&>();
    Result<void> done = fail("unknown action " + name);
    if (name == "respondConsent") done = host::respond_consent_action(host::pending_consents(), args);
    if (name == "sendConsentChat") done = host::send_consent_chat_action(host::pending_consents(), args);
    if (done) print("action-ok", name);
    else print("action-failed", done.error().text());
}

asio::awaitable<void> read_actions(std::shared_ptr<asio::posix::stream_descriptor> in, PrintLine print) {
    std::string buffer;
    while (true) {
        boost::system::error_code ec;
        const std::size_t n = co_await asio::async_read_until(*in, asio::dynamic_buffer(buffer, kMaxActionLine), '\n',
                                                              asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            trace::info("tovrick_rig", "no more consent actions", {{"error", ec.message()}});
            co_return;
        }
        run_action(std::string_view(buffer).substr(0, n - 1), print);
        buffer.erase(0, n);
    }
}

}  // namespace

void announce_consents(const link::HostStatus& now, std::vector<link::ConsentRequestView>& shown,
                       const PrintLine& print) {
    if (now.pending_consents == shown) return;
    shown = now.pending_consents;
    print("consent-requests", host::serialize_consent_requests(shown).dump());
}

void serve_consent_actions(const asio::any_io_executor& executor, PrintLine print) {
    auto in = std::make_shared<asio::posix::stream_descriptor>(executor);
    boost::system::error_code ec;
    const int fd = ::dup(STDIN_FILENO);
    if (fd >= 0) (void)in->assign(fd, ec);
    if (fd < 0 || ec) {
        if (fd >= 0) ::close(fd);
        trace::info("tovrick_rig", "consent actions aren't served: stdin can't be watched",
                    {{"error", fd < 0 ? std::string("dup failed") : ec.message()}});
        return;
    }
    asio::co_spawn(executor, read_actions(std::move(in), std::move(print)), asio::detached);
}

}  // namespace tovrick::rig
