#pragma once

// One agent video stream's packets turned into samples a decoder or a movie file can take. The
// agent sends H.264 (or HEVC) as Annex-B bytes: NAL units behind start codes, with the parameter
// sets in configuration packets of their own. A configuration is accepted only when the codec's
// decoder takes its parameter sets; a stream keeps its previous format otherwise. Every sample
// carries the format it was packed under, so its consumers see a change of format on the sample
// that brings it.
//
//   AnnexBPacker packer(hello);                 // a new packer for every hello
//   packer.configure(configPayload);            // SPS/PPS (VPS too for HEVC)
//   if (auto sample = packer.sample(framePayload, header.ptsMicros)) display(*sample);
//
// Samples hold the units behind 4-byte start codes whatever the stream used, with anything before
// the first start code left out. Used by the reader thread only. FFmpeg stays inside. nalUnits
// splits any Annex-B bytes (an iPhone bridge's chunks too).

#include "AgentWire/AgentWire.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace obrisk {

// What a configuration packet established: the codec, the parameter sets in the stream's order
// (as Annex-B bytes with 4-byte start codes), and the picture size.
struct VideoFormat {
    AgentWire::Codec codec = AgentWire::Codec::h264;
    AgentWire::Bytes parameterSets;
    int width = 0;
    int height = 0;
    bool operator==(const VideoFormat&) const = default;
};

struct VideoSample {
    std::shared_ptr<const VideoFormat> format;
    AgentWire::Bytes data; // one access unit, Annex-B with 4-byte start codes
    std::int64_t ptsMicros = 0;
};

class AnnexBPacker {
public:
    using Unit = std::span<const std::uint8_t>;

    // The hello's size stands for the picture's until a parameter set tells it.
    explicit AnnexBPacker(const AgentWire::Hello& hello);

    // The NAL units of Annex-B bytes, start codes removed; an empty unit between two start codes
    // counts, bytes before the first start code do not.
    static std::vector<Unit> nalUnits(std::span<const std::uint8_t> bytes);

    // Returns whether the configuration was taken.
    bool configure(std::span<const std::uint8_t> payload);
    // None before any configuration was taken, or for a payload without units.
    std::optional<VideoSample> sample(std::span<const std::uint8_t> payload, std::int64_t ptsMicros) const;

    const std::shared_ptr<const VideoFormat>& format() const { return format_; }
    AgentWire::Codec codec() const { return codec_; }

private:
    AgentWire::Codec codec_;
    int width_;
    int height_;
    std::shared_ptr<const VideoFormat> format_;
};

} // namespace obrisk
