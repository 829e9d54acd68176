#pragma once

// Where a desktop session's stream pipelines come from: encoder threads in the program,
// a recording stand-in in tests.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "host/pipeline/pipeline_control.hpp"

namespace tovrick::host {

class StreamPipelines {
public:
    virtual ~StreamPipelines() = default;
    virtual PipelineHandle spawn(PipelineStart start) = 0;
    // Returns once the pipeline has stopped; the handle is empty afterwards.
    virtual boost::asio::awaitable<void> stop(PipelineHandle& handle) = 0;
};

// One encoder thread per stream, joined on `blocking`.
class EncoderThreads final : public StreamPipelines {
public:
    explicit EncoderThreads(boost::asio::thread_pool& blocking) : blocking_(blocking) {}
    PipelineHandle spawn(PipelineStart start) override { return spawn_encoder_thread(std::move(start)); }
    boost::asio::awaitable<void> stop(PipelineHandle& handle) override { co_await stop_pipeline(handle, blocking_); }

private:
    boost::asio::thread_pool& blocking_;
};

}  // namespace tovrick::host
