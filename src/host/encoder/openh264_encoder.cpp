#include "host/encoder/openh264_encoder.hpp"

#include <algorithm>
#include <string>

#include "host/encoder/bgra_to_i420.hpp"
#include "host/encoder/bitrate.hpp"
#include "host/encoder/encode_frame.hpp"

namespace tovrick::host {
namespace {

constexpr std::size_t kMaxLayers = 128;
constexpr std::size_t kOutputCapacity = 64 * 1024;

Error library_error(std::string_view what, int code) {
    return Error{std::string(what) + " (OpenH264 error " + std::to_string(code) + ")"};
}

}  // namespace

PictureKind openh264_picture_kind(int frame_type) noexcept {
    switch (frame_type) {
        case videoFrameTypeIDR:
        case videoFrameTypeI: return PictureKind::key;
        case videoFrameTypeP:
        case videoFrameTypeIPMixed: return PictureKind::predicted;
        default: return PictureKind::none;
    }
}

int openh264_min_qp(std::uint32_t kbps) noexcept {
    if (kbps < 6000) return 18;
    if (kbps < 15000) return 14;
    return 10;
}

void fill_openh264_params(SEncParamExt& p, std::uint32_t width, std::uint32_t height, std::uint8_t fps,
                          std::uint32_t kbps) noexcept {
    const int bps = kbps_to_signed_bps(kbps);
    // A rate of 0 would leave the library without a frame rate; the pipeline treats it as 1.
    const float rate = std::max<float>(fps, 1.0f);
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iRCMode = RC_BITRATE_MODE;
    p.iPicWidth = static_cast<int>(width);
    p.iPicHeight = static_cast<int>(height);
    p.iTargetBitrate = bps;
    p.iMaxBitrate = bps;
    p.fMaxFrameRate = rate;
    p.uiIntraPeriod = 0;
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    p.iMultipleThreadIdc = 0;
    p.iComplexityMode = LOW_COMPLEXITY;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.iMinQp = openh264_min_qp(kbps);
    p.iMaxQp = 42;
    p.bEnableFrameSkip = false;
    p.bEnableDenoise = false;
    p.bEnableBackgroundDetection = false;
    p.bEnableAdaptiveQuant = false;
    p.bEnableSceneChangeDetect = true;
    p.bEnableLongTermReference = false;
    p.iLtrMarkPeriod = 30;
    p.iLoopFilterDisableIdc = 0;

    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = static_cast<int>(width);
    layer.iVideoHeight = static_cast<int>(height);
    layer.fFrameRate = rate;
    layer.iSpatialBitrate = bps;
    layer.iMaxSpatialBitrate = bps;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = 1;
    layer.bVideoSignalTypePresent = true;
    layer.bFullRange = false;
    layer.bColorDescriptionPresent = true;
    layer.uiColorPrimaries = CP_BT709;
    layer.uiTransferCharacteristics = TRC_BT709;
    layer.uiColorMatrix = CM_BT709;
}

Result<std::unique_ptr<OpenH264Encoder>> OpenH264Encoder::create(std::uint32_t width, std::uint32_t height,
                                                                 std::uint8_t fps, std::uint32_t kbps) {
    ISVCEncoder* encoder = nullptr;
    const int rc = WelsCreateSVCEncoder(&encoder);
    if (rc != 0 || encoder == nullptr)
        return fail("can't initialize OpenH264", library_error("WelsCreateSVCEncoder failed", rc));
    return std::unique_ptr<OpenH264Encoder>(new OpenH264Encoder(encoder, width, height, fps, kbps));
}

OpenH264Encoder::OpenH264Encoder(ISVCEncoder* encoder, std::uint32_t width, std::uint32_t height, std::uint8_t fps,
                                 std::uint32_t kbps)
    : encoder_(encoder),
      width_(width),
      height_(height),
      fps_(fps),
      kbps_(kbps),
      info_{proto::Codec(proto::CodecValue::H264), "OpenH264", false, width, height, 0},
      y_(std::size_t{width} * height),
      u_(std::size_t{chroma_side(width)} * chroma_side(height), 128),
      v_(std::size_t{chroma_side(width)} * chroma_side(height), 128),
      created_(std::chrono::steady_clock::now()) {
    output_.reserve(kOutputCapacity);
}

OpenH264Encoder::~OpenH264Encoder() {
    if (initialised_) encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
}

void OpenH264Encoder::set_bitrate_kbps(std::uint32_t kbps) {
    if (kbps == kbps_) return;
    kbps_ = kbps;
    SBitrateInfo rate{SPATIAL_LAYER_ALL, kbps_to_signed_bps(kbps)};
    // Before the first encode the new rate goes into the initial parameters instead.
    if (!initialised_) return;
    for (const ENCODER_OPTION option : {ENCODER_OPTION_BITRATE, ENCODER_OPTION_MAX_BITRATE}) {
        bitrate_calls_.emplace_back(option, rate.iBitrate);
        encoder_->SetOption(option, &rate);
    }
}

Result<void> OpenH264Encoder::initialise() {
    const std::uint32_t longer = std::max(width_, height_), shorter = std::min(width_, height_);
    if (longer > 3840 || shorter > 2160) return fail("Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");
    SEncParamExt params{};
    if (const int rc = encoder_->GetDefaultParams(&params); rc != 0) return std::unexpected(library_error("GetDefaultParams failed", rc));
    fill_openh264_params(params, width_, height_, fps_, kbps_);
    int trace_level = WELS_LOG_QUIET;
    // Quiet before the library checks the parameters too, so that its notes stay off stderr.
    encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);
    if (const int rc = encoder_->InitializeExt(&params); rc != 0) return std::unexpected(library_error("InitializeExt failed", rc));
    int format = videoFormatI420;
    if (const int rc = encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level); rc != 0) {
        encoder_->Uninitialize();
        return std::unexpected(library_error("setting the trace level failed", rc));
    }
    if (const int rc = encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format); rc != 0) {
        encoder_->Uninitialize();
        return std::unexpected(library_error("setting the input format failed", rc));
    }
    initialised_ = true;
    return {};
}

EncodeResult OpenH264Encoder::encode_memory(std::span<const std::uint8_t> bgra, bool force_key) {
    const I420Planes planes{y_, u_, v_};
    if (auto ok = bgra_to_i420(bgra, std::size_t{width_} * 4, width_, height_, planes, scaling_worker_count()); !ok)
        return fail("color conversion failed", ok.error());
    if (force_key) encoder_->ForceIntraFrame(true);
    if (!initialised_) {
        if (auto ok = initialise(); !ok) return std::unexpected(ok.error());
    }

    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = static_cast<int>(width_);
    picture.iPicHeight = static_cast<int>(height_);
    picture.iStride[0] = static_cast<int>(width_);
    picture.iStride[1] = picture.iStride[2] = static_cast<int>(chroma_side(width_));
    picture.pData[0] = y_.data();
    picture.pData[1] = u_.data();
    picture.pData[2] = v_.data();
    picture.uiTimeStamp =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - created_).count();

    SFrameBSInfo out{};
    if (const int rc = encoder_->EncodeFrame(&picture, &out); rc != 0)
        return fail("encoding failed", library_error("EncodeFrame failed", rc));

    const PictureKind kind = openh264_picture_kind(out.eFrameType);
    if (kind == PictureKind::none) return std::optional<EncodedFrame>{};
    const bool key = kind == PictureKind::key;
    output_.clear();
    const auto layers = std::min<std::size_t>(static_cast<std::size_t>(std::max(out.iLayerNum, 0)), kMaxLayers);
    for (std::size_t i = 0; i < layers; ++i) {
        const SLayerBSInfo& layer = out.sLayerInfo[i];
        std::size_t size = 0;
        for (int n = 0; n < layer.iNalCount; ++n) size += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
        output_.insert(output_.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    if (output_.empty()) return std::optional<EncodedFrame>{};
    return std::optional<EncodedFrame>{EncodedFrame{output_, key, std::nullopt}};
}

EncodeResult OpenH264Encoder::encode_texture(const GpuTexturePart&, bool) {
    return fail("this encoder only takes frames in memory");
}

}  // namespace tovrick::host
