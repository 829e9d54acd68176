#include "logging_setup.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/trace.hpp"
#include "base/trace_filter.hpp"
#include "base/trace_format.hpp"
#include "base/utf8.hpp"
#include "platform/debug_output/debug_output.hpp"

namespace tovrick::app {

namespace {

constexpr std::string_view kDebugPrefix = "Tovrick: ";
constexpr const char* kTimedPattern = "%Y-%m-%dT%H:%M:%S.%fZ %v";

// Formats each admitted event once and hands the line to spdlog, which writes it
// whole under its sink's lock so lines of different threads never interleave.
class SpdlogSubscriber final : public trace::Subscriber {
public:
    SpdlogSubscriber(trace::Filter filter, bool colours, std::shared_ptr<spdlog::logger> logger)
        : filter_(std::move(filter)), colours_(colours), logger_(std::move(logger)) {}

    bool enabled(trace::Level level, std::string_view target) const override {
        return filter_.admits(level, target);
    }

    void on_event(const trace::Event& event) override {
        logger_->log(spdlog::level::info, trace::format_event(event, colours_));
    }

private:
    trace::Filter filter_;
    bool colours_;
    std::shared_ptr<spdlog::logger> logger_;
};

class DebugOutputSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        write_debug_log(std::string_view(line.data(), line.size()));
    }
    void flush_() override {}
};

std::shared_ptr<spdlog::logger> make_logger(spdlog::sink_ptr sink, bool timestamps) {
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        timestamps ? kTimedPattern : "%v", spdlog::pattern_time_type::utc));
    auto logger = std::make_shared<spdlog::logger>("tovrick", std::move(sink));
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    return logger;
}

bool colours_wanted() {
    const char* v = std::getenv("NO_COLOR");
    return v == nullptr || *v == '\0' || !is_valid_utf8(v);
}

void install(trace::Filter filter, bool colours, spdlog::sink_ptr sink, bool timestamps) {
    // A refused installation is silently dropped.
    trace::install(std::make_shared<SpdlogSubscriber>(std::move(filter), colours,
                                                      make_logger(std::move(sink), timestamps)));
}

}  // namespace

void init_desktop_logging() {
    install(trace::Filter::from_env(), colours_wanted(), std::make_shared<spdlog::sinks::stderr_sink_mt>(), true);
}

void init_logging() {
    install(trace::Filter::from_env(), false, std::make_shared<DebugOutputSink>(), false);
}

void init_cli_logging() {
    install(trace::Filter::parse_lenient("info"), false, std::make_shared<spdlog::sinks::stderr_sink_mt>(), true);
}

void init_server_logging() {
    install(trace::Filter::from_env(), false, std::make_shared<spdlog::sinks::stderr_sink_mt>(), true);
}

void write_debug_log(std::string_view formatted) {
    if (formatted.empty()) return;
    std::string line(kDebugPrefix);
    line += to_utf8_lossy(formatted);
    platform::output_debug_string(line);
}

}  // namespace tovrick::app
