/*
 * Renders stream and datagram failures as text by visiting the variant that holds the cause. Each
 * visit handles every alternative, so adding one without its text stops the build.
 */
#include "link/stream/stream_error.hpp"

namespace tovrick::link {
namespace {
// Merges the call operators of several lambdas into one overload set, from which std::visit picks
// by the held type: Stopped with code 7 gives "stream stopped by peer (code 7)". The lambdas must
// share one return type, hence the std::string around bare literals.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
}  // namespace

std::string StreamWriteError::text() const {
    return std::visit(Overload{
                          [](const Stopped& s) { return "stream stopped by peer (code " + std::to_string(s.code) + ")"; },
                          [](const ConnectionLost& l) { return "connection lost: " + l.text; },
                          [](const ClosedStream&) { return std::string("stream closed"); },
                      },
                      kind);
}

std::string StreamReadError::text() const {
    return std::visit(Overload{
                          [](const Reset& r) { return "stream reset by peer (code " + std::to_string(r.code) + ")"; },
                          [](const ConnectionLost& l) { return "connection lost: " + l.text; },
                          [](const ClosedStream&) { return std::string("stream closed"); },
                      },
                      kind);
}

std::string DatagramError::text() const {
    return std::visit(Overload{
                          [](const TooLarge&) { return std::string("datagram too large"); },
                          [](const Disabled&) { return std::string("datagrams disabled"); },
                          [](const ConnectionLost& l) { return "connection lost: " + l.text; },
                      },
                      kind);
}

}  // namespace tovrick::link
