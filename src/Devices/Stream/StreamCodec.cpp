#include "Devices/Stream/StreamCodec.h"

#include "Platform/FFmpeg/FFmpegLibraries.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstring>

namespace obrisk::streamcodec {

AVCodecID codecID(AgentWire::Codec codec) {
    return codec == AgentWire::Codec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
}

CodecContext openDecoder(AgentWire::Codec codec, const AgentWire::Bytes& parameterSets, int threads) {
    // Without FFmpeg there is no decoder, as for a codec it lacks: the stream goes on undecoded
    // instead of failing on the thread that reads it.
    if (!ffmpeg::unavailable().empty()) {
        return nullptr;
    }
    const AVCodec* decoder = avcodec_find_decoder(codecID(codec));
    if (!decoder) {
        return nullptr;
    }
    CodecContext context(avcodec_alloc_context3(decoder));
    if (!context) {
        return nullptr;
    }
    if (!parameterSets.empty()) {
        auto* extradata =
            static_cast<std::uint8_t*>(av_mallocz(parameterSets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!extradata) {
            return nullptr;
        }
        std::memcpy(extradata, parameterSets.data(), parameterSets.size());
        context->extradata = extradata;
        context->extradata_size = static_cast<int>(parameterSets.size());
    }
    context->err_recognition = AV_EF_EXPLODE;
    context->log_level_offset = AV_LOG_TRACE; // below what the library prints by default
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_count = threads;
    context->thread_type = FF_THREAD_SLICE; // frame threads would hold pictures back
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) {
        return nullptr;
    }
    // Pictures with errors in them are still pictures; only the parameter sets had to be right.
    context->err_recognition = 0;
    return context;
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace obrisk::streamcodec
