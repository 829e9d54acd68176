#include "link/glue/lane_stream_writer.hpp"

namespace tovrick::link {

boost::asio::awaitable<Result<void>> LaneStreamWriter::finish() {
    stream_->finish();
    co_return Result<void>{};
}

}  // namespace tovrick::link
