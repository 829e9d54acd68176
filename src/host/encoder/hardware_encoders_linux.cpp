#include "host/encoder/hardware_encoders.hpp"

#include "base/trace.hpp"

namespace tovrick::host {
namespace {

class NoHardwareEncoders final : public HardwareEncoders {
public:
    std::vector<proto::Codec> available_codecs() override {
        static const std::vector<proto::Codec> codecs = [] {
            std::vector<proto::Codec> list{proto::Codec(proto::CodecValue::H264)};
            trace::info("tovrick::host::encoder", "available codecs", {{"list", "[0]"}});
            return list;
        }();
        return codecs;
    }

    bool windows_to_go_check() override { return false; }

    Result<std::unique_ptr<VideoEncoder>> open(const HardwareEncoderRequest&) override {
        return fail("no hardware encoder available");
    }
};

}  // namespace

std::shared_ptr<HardwareEncoders> system_hardware_encoders() {
    static const auto encoders = std::make_shared<NoHardwareEncoders>();
    return encoders;
}

}  // namespace tovrick::host
