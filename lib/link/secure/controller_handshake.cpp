#include "link/secure/controller_handshake.hpp"

#include "base/trace.hpp"
#include "link/secure/labels.hpp"
#include "proto/framing.hpp"
#include "link/secure/text_bytes.hpp"

namespace tovrick::link {
namespace {

using Problem = HandshakeProblem;
using ProblemKind = HandshakeProblemKind;

std::uint32_t choose_pattern(const ControllerHandshakeInputs& inputs) {
    if (inputs.pairing) return 2;
    return inputs.known_host_key ? 0 : 1;
}

Problem refusal_problem(HandshakeRefusal refusal, std::uint32_t pattern) {
    if (refusal == HandshakeRefusalKind::UnknownKey && pattern == 0) return Problem::of(ProblemKind::hostKeyChanged);
    if (refusal == HandshakeRefusalKind::PairingFailed) return Problem::of(ProblemKind::pairingFailed);
    if (refusal == HandshakeRefusalKind::PairingUnavailable) return Problem::of(ProblemKind::pairingUnavailable);
    return Problem::failure(Error{"end-to-end handshake failed: " + display_name(refusal)});
}

std::expected<void, Problem> verdict_outcome(const HostVerdict& verdict) {
    if (verdict.version != e2e_protocol_version)
        return std::unexpected(Problem::incompatible(verdict.version, e2e_protocol_version));
    if (!verdict.refusal) return {};
    if (*verdict.refusal == VerdictRefusalKind::PairingRequired)
        return std::unexpected(Problem::of(ProblemKind::pairingRequired));
    if (*verdict.refusal == VerdictRefusalKind::TerminalUnavailable)
        return std::unexpected(Problem::of(ProblemKind::terminalUnavailable));
    if (*verdict.refusal == VerdictRefusalKind::ApplicationUnavailable)
        return std::unexpected(Problem::of(ProblemKind::applicationUnavailable));
    return std::unexpected(
        Problem::failure(Error{"the host refused the connection (" + display_name(*verdict.refusal) + ")"}));
}

Error decode_failure(std::string_view what, const proto::cbor::DecodeError& error) {
    return Error::wrap(what, Error{error.text()});
}

}  // namespace

std::vector<std::uint8_t> pairing_password(std::uint32_t control_code, std::string_view pairing_code) {
    std::vector<std::uint8_t> password(labels::pairing_password.begin(), labels::pairing_password.end());
    for (int i = 0; i < 4; ++i) password.push_back(static_cast<std::uint8_t>(control_code >> (8 * i)));
    password.insert(password.end(), pairing_code.begin(), pairing_code.end());
    return password;
}

Result<PendingHandshake> initiate_handshake(ControllerHandshakeInputs inputs) {
    const std::uint32_t pattern = choose_pattern(inputs);
    HandshakeInit init;
    init.pattern = HandshakePattern::from_wire(pattern);
    std::optional<Spake2> spake;
    if (inputs.pairing) {
        auto password = pairing_password(inputs.pairing->control_code, inputs.pairing->code);
        spake = Spake2::start(Spake2::Side::A, password, bytes_of(labels::spake2_controller_id),
                              bytes_of(labels::spake2_host_id));
        wipe(password);
        init.pairing = Bytes(spake->message().begin(), spake->message().end());
    }

    NoiseSetup setup;
    setup.params = *select_noise_params(pattern);
    setup.initiator = true;
    setup.local_static = inputs.static_key;
    setup.prologue = noise_prologue(init);
    if (pattern == 0) setup.remote_static = inputs.known_host_key;
    auto noise = NoiseHandshake::create(std::move(setup));
    if (!noise) return std::unexpected(noise.error());

    const std::span<const std::uint8_t> payload =
        pattern == 0 ? std::span<const std::uint8_t>(inputs.intro) : std::span<const std::uint8_t>();
    if (!noise->write_message(payload, init.noise, max_handshake_message))
        return fail("the handshake message is too large");
    auto body = proto::cbor::to_bytes(init);
    if (body.size() > max_handshake_message) return fail("the handshake message is too large");
    return PendingHandshake(std::move(inputs), std::move(*noise), std::move(spake), std::move(body), pattern);
}

boost::asio::awaitable<std::expected<HandshakeReply, HandshakeProblem>> PendingHandshake::next_reply(
    HandshakeStream& stream) {
    auto frame = co_await await_handshake_reply(stream, inputs_.io_deadline);
    if (!frame) co_return std::unexpected(Problem::failure(frame.error()));
    auto reply = proto::cbor::decode<HandshakeReply>(*frame);
    if (!reply) co_return std::unexpected(Problem::failure(decode_failure("a bad handshake reply", reply.error())));
    if (reply->refusal) co_return std::unexpected(refusal_problem(*reply->refusal, pattern_));
    co_return std::move(*reply);
}

std::expected<void, HandshakeProblem> PendingHandshake::read_host_message(const HandshakeReply& reply) {
    if (pattern_ == 2) {
        if (!reply.pairing) return std::unexpected(Problem::failure(Error{"the host didn't answer the pairing"}));
        auto key = spake_->finish(*reply.pairing);
        if (!key) return std::unexpected(Problem::failure(Error{"bad pairing message from the host"}));
        noise_.set_psk(*key);
    }
    if (!reply.noise) return std::unexpected(Problem::failure(Error{"the host sent no handshake message"}));
    if (reply.noise->size() > max_handshake_message || !noise_.read_message(*reply.noise)) {
        if (pattern_ == 0) return std::unexpected(Problem::of(ProblemKind::hostKeyChanged));
        return std::unexpected(Problem::failure(Error{"the host's handshake message failed authentication"}));
    }
    return {};
}

boost::asio::awaitable<std::expected<void, HandshakeProblem>> PendingHandshake::send_finish(HandshakeStream& stream) {
    HandshakeFinish finish;
    if (!noise_.write_message(inputs_.intro, finish.noise, max_handshake_message))
        co_return std::unexpected(Problem::failure(Error{"the handshake message is too large"}));
    std::vector<std::uint8_t> frame;
    proto::append_message_frame(frame, finish);
    auto written = co_await write_handshake_frame(stream, frame, inputs_.io_deadline,
                                                  "the end-to-end handshake writer timed out");
    if (!written) co_return std::unexpected(Problem::failure(written.error()));
    co_return std::expected<void, HandshakeProblem>{};
}

std::expected<HostVerdict, HandshakeProblem> PendingHandshake::open_verdict(const HandshakeReply& reply,
                                                                            SessionKeys& keys) {
    if (!reply.verdict) return std::unexpected(Problem::failure(Error{"the host sent no verdict"}));
    Bytes sealed = *reply.verdict;
    auto opened = open_sealed(keys.control.opener, sealed);
    if (!opened) return std::unexpected(Problem::failure(Error{std::string(open_error_text(opened.error()))}));
    auto verdict = proto::cbor::decode<HostVerdict>(*opened);
    if (!verdict) return std::unexpected(Problem::failure(decode_failure("a bad verdict", verdict.error())));
    if (auto accepted = verdict_outcome(*verdict); !accepted) return std::unexpected(accepted.error());
    return *verdict;
}

boost::asio::awaitable<std::expected<ControllerHandshakeResult, HandshakeProblem>> PendingHandshake::complete(
    HandshakeStream& stream) {
    auto reply = co_await next_reply(stream);
    if (!reply) co_return std::unexpected(reply.error());
    if (auto read = read_host_message(*reply); !read) co_return std::unexpected(read.error());
    if (pattern_ != 0) {
        if (auto sent = co_await send_finish(stream); !sent) co_return std::unexpected(sent.error());
        reply = co_await next_reply(stream);
        if (!reply) co_return std::unexpected(reply.error());
    }
    if (!noise_.finished()) co_return std::unexpected(Problem::failure(Error{"the handshake didn't finish"}));
    auto outcome = finish_handshake(noise_, 1);
    if (!outcome) co_return std::unexpected(Problem::failure(outcome.error()));
    SessionKeys keys = derive_session_subkeys(std::move(*outcome));

    auto verdict = open_verdict(*reply, keys);
    if (!verdict) co_return std::unexpected(verdict.error());

    auto confirmation = empty_map_frame();
    if (auto sealed = seal_frame_in(keys.control.sealer, confirmation); !sealed)
        co_return std::unexpected(Problem::failure(sealed.error()));
    if (auto sent = co_await confirmation_writer(stream, confirmation, inputs_.io_deadline); !sent)
        co_return std::unexpected(Problem::failure(sent.error()));
    trace::debug(secure_trace_target, "end-to-end handshake done",
                 {{"pattern", pattern_}, {"version", verdict->version}, {"safety", keys.safety}});
    co_return ControllerHandshakeResult{std::move(keys), *verdict};
}

}  // namespace tovrick::link
