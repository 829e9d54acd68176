#include "link/relay/stream_error.hpp"

#include "link/relay/relay_close.hpp"

namespace tovrick::link {
namespace {
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
}  // namespace

std::string relay_error_text(const RelayClose& close) {
    if (!close.code) return close.reason;
    std::string out = "application closed (" + std::to_string(*close.code) + ")";
    if (!close.reason.empty()) out += ": " + close.reason;
    return out;
}

std::string relay_error_text(const std::optional<RelayClose>& close) {
    return close ? relay_error_text(*close) : std::string("connection closed");
}

std::string StreamWriteError::text() const {
    return std::visit(Overload{
                          [](const Stopped& s) { return "stream stopped by peer (code " + std::to_string(s.code) + ")"; },
                          [](const ConnectionLost& c) { return "connection lost: " + c.text; },
                          [](const ClosedStream&) { return std::string("stream closed"); },
                      },
                      value);
}

std::string StreamReadError::text() const {
    return std::visit(Overload{
                          [](const Reset& r) { return "stream reset by peer (code " + std::to_string(r.code) + ")"; },
                          [](const ConnectionLost& c) { return "connection lost: " + c.text; },
                          [](const ClosedStream&) { return std::string("stream closed"); },
                      },
                      value);
}

std::string DatagramError::text() const {
    return std::visit(Overload{
                          [](const TooLarge&) { return std::string("datagram too large"); },
                          [](const Disabled&) { return std::string("datagrams disabled"); },
                          [](const ConnectionLost& c) { return "connection lost: " + c.text; },
                      },
                      value);
}

}  // namespace tovrick::link
