#pragma once

// FFmpeg pieces shared by the streamed video's packer, decoders and recorders. Included only by
// their .cpp files, so FFmpeg's headers stay out of every public header.

#include "AgentWire/AgentWire.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <memory>
#include <string>

namespace obrisk::streamcodec {

struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

AVCodecID codecID(AgentWire::Codec codec);

// A decoder opened for `format`'s parameter sets; none when the decoder refuses them (a broken
// parameter set fails the opening rather than being skipped). Quiet: a bad stream is ours to
// report, not the library's to print. `threads` 0 lets the library choose.
CodecContext openDecoder(AgentWire::Codec codec, const AgentWire::Bytes& parameterSets, int threads = 1);

std::string errorText(int code);

} // namespace obrisk::streamcodec
