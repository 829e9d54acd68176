#include "host/pipeline/pipeline_probes.hpp"

#include <exception>

#include "base/run_blocking.hpp"
#include "host/capture/process_capture.hpp"

namespace tovrick::host {
namespace {

// Runs `work` on the blocking pool; an exception there is the task's failure.
template <class T, class Work>
boost::asio::awaitable<Result<T>> on_blocking(boost::asio::thread_pool& blocking, const char* what, Work work) {
    try {
        const boost::asio::any_io_executor pool = blocking.get_executor();
        co_return co_await run_blocking(pool, std::move(work));
    } catch (const std::exception& e) {
        co_return fail(what, Error{e.what()});
    }
}

}  // namespace

boost::asio::awaitable<Result<std::vector<proto::Codec>>> probe_codecs(boost::asio::thread_pool& blocking,
                                                                        std::shared_ptr<HardwareEncoders> hardware) {
    // Plain pointers: the task's own arguments outlive the work, and its closure stays trivial.
    auto work = [hardware = hardware.get()] { return hardware->available_codecs(); };
    co_return co_await on_blocking<std::vector<proto::Codec>>(blocking, "the codec probe failed", std::move(work));
}

boost::asio::awaitable<Result<DisplayEnumeration>> enumerate_displays_task(
    boost::asio::thread_pool& blocking, std::shared_ptr<DisplayBackend> displays,
    std::shared_ptr<HardwareEncoders> hardware) {
    auto work = [displays = displays.get(), hardware = hardware.get()] {
        std::optional<proto::Notice> notice;
        if (hardware->windows_to_go_check()) notice = proto::Notice(proto::notice::WindowsToGo{});
        return DisplayEnumeration{enumerate_displays(*displays), hardware->available_codecs(), notice};
    };
    co_return co_await on_blocking<DisplayEnumeration>(blocking, "the display enumeration failed", std::move(work));
}

}  // namespace tovrick::host
