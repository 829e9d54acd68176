/*
 * Translates control messages between CBOR and the server's own structs. The decoders take a
 * message body and read its fields in wire order through one `Reader`, so the order of the reads
 * is the format. Each array is opened with a minimum length, and most decoders then skip extra
 * items. The encoders return complete frames, built by handing a writer callback to `frame`.
 * Nothing is kept between calls.
 */
#include "relay/server_codec.hpp"

#include <functional>

#include "proto/cbor_reader.hpp"
#include "proto/cbor_writer.hpp"
#include "proto/framing.hpp"

namespace tovrick::relay {
namespace {

using proto::cbor::Reader;
using proto::cbor::Writer;

// Replaces the reader's own error with "malformed" plus the message name, so callers learn which
// message was bad but not which field.
template <class T>
Result<T> lift(proto::cbor::DecodeResult<T> r, std::string_view what) {
    if (!r) return fail("malformed " + std::string(what));
    return std::move(*r);
}

// Opens a definite array of at least `need` items and returns its length.
Result<std::uint64_t> open_array(Reader& r, std::uint64_t need, std::string_view what) {
    // Three cases fail alike: no array at this position, an array without a stated length, and one
    // shorter than `need`. A longer one passes, and its real length goes back for `skip_rest`.
    auto n = r.array();
    if (!n || !*n || **n < need) return fail("malformed " + std::string(what));
    return **n;
}

// Skips the items after the `read` known ones: newer peers may send more.
Result<void> skip_rest(Reader& r, std::uint64_t total, std::uint64_t read, std::string_view what) {
    for (auto i = read; i < total; ++i)
        if (!r.skip()) return fail("malformed " + std::string(what));
    return {};
}

Result<Secret> secret(Reader& r, std::string_view what) {
    auto b = r.bytes();
    // The exact length must be checked before the copy, which writes into a fixed 16-byte array
    // without a bound of its own.
    if (!b || b->size() != 16) return fail("malformed " + std::string(what));
    Secret s{};
    std::copy(b->begin(), b->end(), s.begin());
    return s;
}

template <class T>
Result<T> uint(Reader& r, std::string_view what) {
    return lift(r.integral<T>(), what);
}

// The encoders' callbacks capture their arguments by reference; that holds because the body runs
// before `frame` returns.
Bytes frame(const std::function<void(Writer&)>& body) {
    Bytes out;
    proto::append_frame(out, body);
    return out;
}

void ip_bytes(Writer& w, const boost::asio::ip::address& a) {
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        w.bytes(b);
    } else {
        const auto b = a.to_v6().to_bytes();
        w.bytes(b);
    }
}

// Written as [family, [address bytes, port]], with family 0 for IPv4 and 1 for IPv6. An IPv4
// endpoint on port 5000 gives [0, [4 bytes, 5000]].
void socket_addr(Writer& w, const boost::asio::ip::udp::endpoint& e) {
    w.array(2);
    w.u64(e.address().is_v4() ? 0 : 1);
    w.array(2);
    ip_bytes(w, e.address());
    w.u64(e.port());
}

}  // namespace

// Expects [version, role, name, os]. The role is passed on as a plain number; no value is refused
// here.
Result<Hello> decode_hello(std::span<const std::uint8_t> body) {
    constexpr std::string_view what = "client hello";
    Reader r(body);
    auto n = open_array(r, 4, what);
    if (!n) return std::unexpected(n.error());
    Hello h;
    auto version = uint<std::uint16_t>(r, what);
    auto role = uint<std::uint64_t>(r, what);
    if (!version || !role) return fail("malformed client hello");
    h.version = *version;
    h.role = *role;
    auto name = r.text();
    auto os = name ? r.text() : name;
    if (!name || !os) return fail("malformed client hello");
    h.name = std::string(*name);
    h.os = std::string(*os);
    if (auto s = skip_rest(r, *n, 4, what); !s) return std::unexpected(s.error());
    return h;
}

Result<Request> decode_request(std::span<const std::uint8_t> body) {
    Reader r(body);
    auto outer = open_array(r, 2, "request");
    if (!outer) return std::unexpected(outer.error());
    auto variant = uint<std::uint64_t>(r, "request");
    if (!variant) return std::unexpected(variant.error());
    // Starts out as the failure, so a variant without a case below returns it unchanged: variant 9
    // gives "unknown request 9".
    Result<Request> out = fail("unknown request " + std::to_string(*variant));
    switch (*variant) {
        case 1: {
            auto n = open_array(r, 3, "Register");
            if (!n) return std::unexpected(n.error());
            request::Register reg;
            if (!r.take_null()) {
                auto pair = open_array(r, 2, "Register");
                // Each step runs only if the one before succeeded and otherwise hands its error
                // on. A good `sec` therefore proves that `pair` and `code` hold values too.
                auto code = pair ? uint<std::uint32_t>(r, "Register") : Result<std::uint32_t>(std::unexpected(pair.error()));
                auto sec = code ? secret(r, "Register") : Result<Secret>(std::unexpected(code.error()));
                if (!sec) return std::unexpected(sec.error());
                if (auto s = skip_rest(r, *pair, 2, "Register"); !s) return std::unexpected(s.error());
                reg.previous = std::pair{*code, *sec};
            }
            auto flag = lift(r.boolean(), "Register");
            // Carries a failed `flag` along, so testing `fresh` covers both.
            auto fresh = flag ? lift(r.boolean(), "Register") : flag;
            if (!fresh) return std::unexpected(fresh.error());
            reg.host_flag = *flag;
            reg.new_code = *fresh;
            // The null or the nested pair counts as one item of the outer array, hence 3 with the
            // two booleans.
            if (auto s = skip_rest(r, *n, 3, "Register"); !s) return std::unexpected(s.error());
            out = reg;
            break;
        }
        case 2: {
            auto n = open_array(r, 4, "Connect");
            if (!n) return std::unexpected(n.error());
            request::Connect c;
            auto req_id = uint<std::uint32_t>(r, "Connect");
            // Both fields are 32-bit, so a failed `req_id` can stand in for `code` and one test is
            // enough.
            auto code = req_id ? uint<std::uint32_t>(r, "Connect") : req_id;
            if (!code) return std::unexpected(code.error());
            c.req_id = *req_id;
            c.code = *code;
            if (!r.take_null()) {
                auto s = secret(r, "Connect");
                if (!s) return std::unexpected(s.error());
                c.resume = *s;
            }
            // An empty byte string is accepted; only a missing or wrongly typed item fails.
            auto init = r.bytes();
            if (!init) return fail("malformed Connect");
            c.init.assign(init->begin(), init->end());
            if (auto s = skip_rest(r, *n, 4, "Connect"); !s) return std::unexpected(s.error());
            out = std::move(c);
            break;
        }
        // The second item must be present, as the outer array needs two, but its content is never
        // read.
        case 3: out = request::Leave{}; break;
        case 4: {
            auto n = open_array(r, 1, "NewCode");
            if (!n) return std::unexpected(n.error());
            auto s = secret(r, "NewCode");
            if (!s) return std::unexpected(s.error());
            out = request::NewCode{*s};
            break;
        }
        default: break;
    }
    return out;
}

// Unlike the other messages, the hello has no variant number in front: its four fields are the
// whole body.
Bytes server_hello_frame(std::uint16_t version, std::uint16_t min_version) {
    return frame([&](Writer& w) {
        w.array(4);
        w.u64(version);
        w.null();
        w.u64(min_version);
        w.u64(0);
    });
}

// Messages after the hello have the form [variant, [fields]]; this one is [1, [code, secret]].
Bytes registered_frame(std::uint32_t code, const Secret& secret) {
    return frame([&](Writer& w) {
        w.array(2);
        w.u64(1);
        w.array(2);
        w.u64(code);
        w.bytes(secret);
    });
}

// Grant and error each keep their position, with null for an absent one, so the inner array has
// three items in every case. Request 7 refused with error 2 becomes [2, [7, null, 2]]. Nothing
// here stops a caller from passing both or neither.
Bytes connect_result_frame(std::uint32_t req_id, const std::optional<Grant>& grant,
                           std::optional<std::uint64_t> error) {
    return frame([&](Writer& w) {
        w.array(2);
        w.u64(2);
        w.array(3);
        w.u64(req_id);
        if (grant) {
            w.array(5);
            w.u64(grant->session_id);
            w.text(grant->host_name);
            w.text(grant->host_os);
            w.bytes(grant->resume);
            socket_addr(w, grant->observed);
        } else {
            w.null();
        }
        if (error) w.u64(*error);
        else w.null();
    });
}

// The peer's address goes out twice: without a port beside its name, then with the port as the
// observed endpoint.
Bytes incoming_frame(std::uint64_t session_id, const std::string& peer_name,
                     const boost::asio::ip::udp::endpoint& observed, std::span<const std::uint8_t> init) {
    return frame([&](Writer& w) {
        w.array(2);
        w.u64(3);
        w.array(4);
        w.u64(session_id);
        w.array(2);
        w.text(peer_name);
        w.array(2);
        w.u64(observed.address().is_v4() ? 0 : 1);
        ip_bytes(w, observed.address());
        socket_addr(w, observed);
        w.bytes(init);
    });
}

// A lone field still gets its own array, which keeps the [variant, [fields]] form.
Bytes host_online_frame(std::uint32_t code) {
    return frame([&](Writer& w) {
        w.array(2);
        w.u64(4);
        w.array(1);
        w.u64(code);
    });
}

Bytes rekeyed_frame(const Secret& secret) {
    return frame([&](Writer& w) {
        w.array(2);
        w.u64(5);
        w.array(1);
        w.bytes(secret);
    });
}

// A well-formed message with no fields, so a peer can object only to its number. `variant` has to
// lie outside the 1 to 5 used above.
Bytes unknown_message_frame(std::uint64_t variant) {
    return frame([&](Writer& w) {
        w.array(2);
        w.u64(variant);
        w.array(0);
    });
}

}  // namespace tovrick::relay
