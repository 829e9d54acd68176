#include "link/host/session/accept_controller.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/trace.hpp"
#include "base/utf8.hpp"
#include "link/host/session/controller_filter.hpp"
#include "link/host/session/host_control_lanes.hpp"
#include "link/host/session/session_setup.hpp"
#include "link/lanes/open_lane.hpp"
#include "link/secure/host_handshake.hpp"
#include "proto/hex.hpp"

namespace tovrick::link {
namespace {

constexpr std::string_view target = "tovrick_link::host";
using proto::VerdictRefusalValue;

// The host's admission rules over the application's hooks; holds the pairing attempt
// from its start until it completes or is given back as failed.
class HooksAdmission final : public HostAdmission {
public:
    explicit HooksAdmission(HostHooks& hooks) : hooks_(hooks) {}

    std::optional<std::string> pairing_code() override {
        attempt_.reset();
        auto attempt = hooks_.begin_pairing();
        if (!attempt) return std::nullopt;
        attempt_.emplace(std::move(*attempt));
        return attempt_->code();
    }
    void pairing_attempt_started() override {}
    void pairing_attempt_failed() override { attempt_.reset(); }
    bool complete_pairing(const PublicKey& peer_key, std::string_view name) override {
        if (!attempt_) return false;
        PairingAttempt attempt = std::move(*attempt_);
        attempt_.reset();
        return hooks_.complete_pairing(std::move(attempt), peer_key, name);
    }

    proto::HostVerdict verdict(const proto::ControllerIntro& intro, const PublicKey& peer_key, bool paired) override {
        if (intro.version != proto::kIntroVersion) return refused(VerdictRefusalValue::Incompatible);
        if (!paired && !hooks_.is_paired(peer_key)) return refused(VerdictRefusalValue::PairingRequired);
        admission = paired ? Admission::Paired : Admission::Known;
        if (intro.mode == proto::SessionMode::TerminalOnly && !hooks_.terminals_allowed())
            return refused(VerdictRefusalValue::TerminalUnavailable);
        if (intro.mode == proto::SessionMode::ApplicationOnly && !hooks_.window_capture_supported())
            return refused(VerdictRefusalValue::ApplicationUnavailable);
        return proto::HostVerdict{proto::kIntroVersion, std::nullopt};
    }

    Admission admission = Admission::Known;

private:
    static proto::HostVerdict refused(VerdictRefusalValue reason) {
        return proto::HostVerdict{proto::kIntroVersion, proto::VerdictRefusal(reason)};
    }

    HostHooks& hooks_;
    std::optional<PairingAttempt> attempt_;
};

}  // namespace

std::string_view debug_name(Admission admission) { return admission == Admission::Paired ? "Paired" : "Known"; }

proto::ControllerIntro clamp_intro(proto::ControllerIntro intro) {
    intro.name = std::string(first_characters(intro.name, kMaxControllerName));
    intro.os = std::string(first_characters(intro.os, kMaxControllerOs));
    intro.settings = clamp_quality(intro.settings);
    if (intro.view.size() > kMaxStreamViews) intro.view.resize(kMaxStreamViews);
    return intro;
}

boost::asio::awaitable<Result<AdmittedSession>> accept_controller(AdmissionRequest& request, HostHooks& hooks) {
    // Released on every early return: the session is unregistered again.
    LaneSet lanes = new_lane_set(request.table, request.session_id, LaneReads::host());
    Clock& clock = *request.clock;
    auto control = co_await open_lane(*request.connection, clock, request.session_id, LaneKind::control);
    if (!control) co_return std::unexpected(control.error());

    HooksAdmission admission(hooks);
    HostControlLanes handshake_lanes(lanes.control, **control, clock);
    HostHandshakeInputs inputs{hooks.identity(), request.control_code, admission, request.handshake_deadline};
    auto handshake = co_await respond_handshake(request.init, handshake_lanes, inputs);
    if (!handshake) co_return std::unexpected(handshake.error());

    const std::string controller = proto::to_hex(handshake->keys.peer_key);
    trace::info(target, "end-to-end session established",
                {{"session_id", request.session_id},
                 {"admission", debug_name(admission.admission)},
                 {"controller", controller},
                 {"safety", handshake->keys.safety}});

    auto bulk = co_await open_lane(*request.connection, clock, request.session_id, LaneKind::bulk);
    if (!bulk) co_return std::unexpected(bulk.error());

    AdmittedSession session{request.session_id, clamp_intro(std::move(handshake->intro)), admission.admission,
                            std::move(handshake->keys), std::move(lanes), {}, request.local, request.local_seen, {}};
    const auto executor = co_await boost::asio::this_coro::executor;
    OpenedLanes opened{std::move(*control), std::move(*bulk), handshake_lanes.take_peer_lane()};
    auto started =
        start_session_tasks(session, std::move(opened), request.connection, request.clock, request.setup, executor);
    if (!started) co_return std::unexpected(std::move(started.error()));
    co_return session;
}

}  // namespace tovrick::link
