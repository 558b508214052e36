#include "Devices/Stream/SampleForms.h"

namespace obrisk {
namespace {

// The picture's size and parameter sets are the same in both forms; only the codec's name differs.
template <class To, class From>
std::shared_ptr<To> sameSize(const From& from) {
    auto format = std::make_shared<To>();
    format->width = from.width;
    format->height = from.height;
    format->parameterSets = from.parameterSets;
    return format;
}

} // namespace

EncodedSample SampleForms::encoded(const VideoSample& sample) {
    if (sample.format && sample.format != fromVideo_) {
        auto format = sameSize<EncodedFormat>(*sample.format);
        format->codec = sample.format->codec == AgentWire::Codec::hevc ? VideoCodec::hevc : VideoCodec::h264;
        fromVideo_ = sample.format;
        encoded_ = std::move(format);
    }
    EncodedSample out;
    out.format = sample.format ? encoded_ : nullptr;
    out.data = nal::lengthPrefixed(sample.data.data(), sample.data.size());
    out.presentationTime = std::chrono::microseconds(sample.ptsMicros);
    return out;
}

VideoSample SampleForms::video(const EncodedSample& sample) {
    if (sample.format && sample.format != fromEncoded_) {
        auto format = sameSize<VideoFormat>(*sample.format);
        format->codec =
            sample.format->codec == VideoCodec::hevc ? AgentWire::Codec::hevc : AgentWire::Codec::h264;
        fromEncoded_ = sample.format;
        video_ = std::move(format);
    }
    VideoSample out;
    out.format = sample.format ? video_ : nullptr;
    out.data = nal::annexB(sample.data);
    out.ptsMicros = sample.presentationTime.count();
    return out;
}

} // namespace obrisk
