/*
 * Answers a controller's opening message on the host and ends with session keys and the
 * controller's introduction, or with an error. Responder::run decodes the message, agrees on a
 * pairing secret where the pattern asks for one, and drives the Noise exchange: pattern 0 needs a
 * single reply, the others a reply, a finishing message and a second reply. Keys are derived
 * before the admission object decides, since pairing and verdict both take the peer key. The
 * verdict goes out sealed in the last reply.
 */
#include "link/secure/host_handshake.hpp"

#include <optional>

#include "base/trace.hpp"
#include "link/secure/controller_handshake.hpp"
#include "link/secure/labels.hpp"
#include "link/secure/spake2.hpp"
#include "proto/hex.hpp"
#include "link/secure/text_bytes.hpp"

namespace tovrick::link {
namespace {

using Refusal = proto::HandshakeRefusalValue;

// Counts a pairing attempt as failed unless it completes.
class PairingAttempt {
public:
    explicit PairingAttempt(HostAdmission& admission) : admission_(&admission) { admission.pairing_attempt_started(); }
    // A copy would report the same attempt a second time from its own destructor.
    PairingAttempt(const PairingAttempt&) = delete;
    PairingAttempt& operator=(const PairingAttempt&) = delete;
    ~PairingAttempt() {
        if (admission_) admission_->pairing_attempt_failed();
    }
    bool complete(const PublicKey& peer_key, std::string_view name) {
        // Clearing the pointer first keeps the destructor from also reporting a failure, even when
        // complete_pairing returns false. It also means that complete may be called only once.
        HostAdmission* admission = std::exchange(admission_, nullptr);
        return admission->complete_pairing(peer_key, name);
    }

private:
    HostAdmission* admission_;
};

class Responder {
public:
    Responder(HandshakeStream& stream, HostHandshakeInputs& inputs) : stream_(stream), inputs_(inputs) {}

    boost::asio::awaitable<Result<HostHandshakeResult>> run(std::span<const std::uint8_t> init_bytes);

private:
    // Writes the refusal, then hands back `error` whatever became of the write.
    // The error goes by reference, so every caller names it first: g++ 12 destroys a
    // temporary twice when it is handed by value inside a co_await.
    boost::asio::awaitable<Result<HostHandshakeResult>> refuse(proto::HandshakeRefusal refusal, Error& error);
    Result<NoiseHandshake> responder_for(const proto::HandshakeInit& init, std::optional<Key32> psk);

    HandshakeStream& stream_;
    HostHandshakeInputs& inputs_;
};

boost::asio::awaitable<Result<HostHandshakeResult>> Responder::refuse(proto::HandshakeRefusal refusal, Error& error) {
    if (auto sent = co_await send_handshake_message(stream_, refusal, inputs_.io_deadline); !sent)
        trace::debug(secure_trace_target, "couldn't send the handshake refusal", {{"error", sent.error().text()}});
    co_return std::unexpected(std::move(error));
}

Result<NoiseHandshake> Responder::responder_for(const proto::HandshakeInit& init, std::optional<Key32> psk) {
    NoiseSetup setup;
    // The dereference relies on run having refused unknown patterns already.
    setup.params = *select_noise_params(static_cast<std::uint32_t>(init.pattern.wire()));
    setup.initiator = false;
    setup.local_static = inputs_.static_key;
    // The prologue covers the pattern and the pairing message, so both ends must have seen the
    // same values for the handshake to authenticate.
    setup.prologue = noise_prologue(init);
    setup.psk = std::move(psk);
    return NoiseHandshake::create(std::move(setup));
}

boost::asio::awaitable<Result<HostHandshakeResult>> Responder::run(std::span<const std::uint8_t> init_bytes) {
    // These bytes come from the connection notice and not through await_handshake_reply, so its
    // size limit has to be applied here.
    if (init_bytes.size() > max_handshake_message) {
        Error why{"the controller's first handshake message is too large"};
        co_return co_await refuse(Refusal::Malformed, why);
    }
    auto init = proto::decode_handshake_init(init_bytes);
    if (!init) {
        Error why{init.error().text()};
        co_return co_await refuse(Refusal::Malformed, why);
    }
    if (init->pattern.is_other()) {
        Error why{"unsupported end-to-end handshake pattern " + proto::display(init->pattern)};
        co_return co_await refuse(Refusal::Unsupported, why);
    }
    const auto pattern = static_cast<std::uint32_t>(init->pattern.wire());

    proto::HandshakeReply reply;
    std::optional<Key32> psk;
    std::optional<PairingAttempt> attempt;
    if (pattern == 2) {
        const auto code = inputs_.admission.pairing_code();
        if (!code) {
            Error why{"a controller tried to pair, but pairing is off"};
            co_return co_await refuse(Refusal::PairingUnavailable, why);
        }
        auto password = pairing_password(inputs_.control_code, *code);
        // The host is side B, and the controller's id comes before the host's.
        const auto spake = Spake2::start(Spake2::Side::B, password, bytes_of(labels::spake2_controller_id),
                                         bytes_of(labels::spake2_host_id));
        wipe(password);
        // A missing pairing field is passed on as an empty message.
        auto key = spake.finish(init->pairing ? std::span<const std::uint8_t>(*init->pairing)
                                              : std::span<const std::uint8_t>());
        if (!key) {
            Error why{"bad pairing message"};
            co_return co_await refuse(Refusal::Malformed, why);
        }
        reply.pairing = proto::Bytes(spake.message().begin(), spake.message().end());
        psk = *key;
        // Started only after the pairing message proved usable, so a malformed one is not counted.
        // From here on, each return before complete counts as a failed attempt, including a
        // timeout or a lost stream.
        attempt.emplace(inputs_.admission);
    }

    auto noise = responder_for(*init, psk);
    if (!noise) co_return std::unexpected(noise.error());
    auto payload = noise->read_message(init->noise);
    if (!payload) {
        // Pattern 0 reports the failure as UnknownKey, which tells the controller something more
        // specific than a malformed message.
        const proto::HandshakeRefusal refusal = pattern == 0 ? Refusal::UnknownKey : Refusal::Malformed;
        Error why{"the controller's first handshake message failed authentication (" + proto::display(refusal) + ")"};
        co_return co_await refuse(refusal, why);
    }
    // The optional must hold a vector before write_message can fill it.
    reply.noise.emplace();
    if (auto written = noise->write_message({}, *reply.noise, max_handshake_message); !written)
        co_return std::unexpected(written.error());

    // With pattern 0 this block is skipped: the introduction is the payload already read, and the
    // reply still holds its Noise message when the verdict joins it.
    if (pattern != 0) {
        if (auto sent = co_await write_handshake_message(stream_, reply, inputs_.io_deadline); !sent)
            co_return std::unexpected(sent.error());
        // Emptied so that the last reply carries the verdict without repeating the pairing and
        // Noise fields.
        reply = proto::HandshakeReply{};
        auto frame = co_await await_handshake_reply(stream_, inputs_.io_deadline);
        if (!frame) co_return std::unexpected(frame.error());
        auto finish = proto::decode_handshake_finish(*frame);
        if (!finish) co_return std::unexpected(Error{finish.error().text()});  // no refusal for this one
        // Replaces the first message's payload, so for these patterns the introduction is taken
        // from the finishing message.
        payload = noise->read_message(finish->noise);
        if (!payload) {
            // In the pairing pattern, a failure at this point is reported as a wrong code. The
            // refusal is written first; the attempt is counted as failed when it is destroyed on
            // return.
            if (pattern == 2) {
                Error why{"a controller entered a wrong pairing code"};
                co_return co_await refuse(Refusal::PairingFailed, why);
            }
            Error why{"the controller's last handshake message failed authentication"};
            co_return co_await refuse(Refusal::Malformed, why);
        }
    }

    if (!noise->finished()) co_return std::unexpected(Error{"the handshake didn't finish"});
    auto intro = proto::decode_controller_intro(*payload);
    if (!intro) {
        Error why{intro.error().text()};
        co_return co_await refuse(Refusal::Malformed, why);
    }
    // The 0 marks this end as the responder, which decides which split key sends and which
    // receives.
    auto outcome = finish_handshake(*noise, 0);
    if (!outcome) co_return std::unexpected(outcome.error());
    SessionKeys keys = derive_session_subkeys(std::move(*outcome));

    // A controller of another protocol version is refused before it could pair.
    if (intro->version != proto::kIntroVersion) attempt.reset();
    if (attempt) {
        // Pairing is recorded only now, when the finishing message has authenticated and the peer
        // key is known.
        if (!attempt->complete(keys.peer_key, intro->name)) {
            Error why{"pairing was revoked during the handshake"};
            co_return co_await refuse(Refusal::PairingUnavailable, why);
        }
        trace::info(secure_trace_target, "a controller paired with this host",
                    {{"name", intro->name}, {"key", proto::to_hex(keys.peer_key)}});
    }
    // A completed attempt stays in the optional, so has_value tells the verdict that this
    // controller just paired. After the reset above it is false.
    const proto::HostVerdict verdict = inputs_.admission.verdict(*intro, keys.peer_key, attempt.has_value());
    // Uses the control sealer that is later returned in the keys, so the session continues with
    // the sealer that sealed the verdict.
    auto sealed = seal_message(keys.control.sealer, proto::encode_host_verdict(verdict));
    if (!sealed) co_return std::unexpected(sealed.error());
    reply.verdict = std::move(*sealed);
    if (auto sent = co_await write_handshake_message(stream_, reply, inputs_.io_deadline); !sent)
        co_return std::unexpected(sent.error());
    // Checked after the write, so that a refused controller still receives the reason.
    if (verdict.refusal) co_return std::unexpected(Error{"refused the controller: " + proto::display(*verdict.refusal)});
    co_return HostHandshakeResult{std::move(keys), std::move(*intro)};
}

}  // namespace

boost::asio::awaitable<Result<HostHandshakeResult>> respond_handshake(std::span<const std::uint8_t> init_bytes,
                                                                     HandshakeStream& stream,
                                                                     HostHandshakeInputs& inputs) {
    // The responder has to live in this coroutine's frame, because run uses it across its awaits.
    // Returning run's awaitable without awaiting it here would leave it with a destroyed object.
    Responder responder(stream, inputs);
    co_return co_await responder.run(init_bytes);
}

}  // namespace tovrick::link
