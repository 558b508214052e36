/*
 * Splits Annex-B payloads into NAL units and writes them out again behind uniform 4-byte start
 * codes. A configuration payload must pass two checks, the needed unit types and a decoder that
 * opens, before it becomes the current format. Samples then share that format by pointer, and none
 * are made until one exists.
 */
#include "Devices/Stream/AnnexBPacker.h"

#include "Devices/Stream/StreamCodec.h"

#include <algorithm>

namespace obrisk {

namespace {

constexpr std::uint8_t annexBStartCode[4] = {0, 0, 0, 1};

void appendUnit(AgentWire::Bytes& out, AnnexBPacker::Unit unit) {
    out.insert(out.end(), std::begin(annexBStartCode), std::end(annexBStartCode));
    out.insert(out.end(), unit.begin(), unit.end());
}

// The unit types a decoder needs before its first picture: SPS and PPS, and the VPS for HEVC.
bool holdsParameterSets(AgentWire::Codec codec, const std::vector<AnnexBPacker::Unit>& units) {
    auto has = [&](int type) {
        return std::any_of(units.begin(), units.end(), [&](AnnexBPacker::Unit unit) {
            if (unit.empty()) {
                return false;
            }
            // HEVC keeps the type in the six bits above the lowest one, H.264 in the low five. A
            // first byte of 0x40 gives 32 (VPS) for HEVC, and 0x67 gives 7 (SPS) for H.264.
            int found = codec == AgentWire::Codec::hevc ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F;
            return found == type;
        });
    };
    if (codec == AgentWire::Codec::hevc) {
        return has(32) && has(33) && has(34);
    }
    return has(7) && has(8);
}

} // namespace

AnnexBPacker::AnnexBPacker(const AgentWire::Hello& hello)
    : codec_(hello.codec), width_(static_cast<int>(hello.width)), height_(static_cast<int>(hello.height)) { }

// The units are views into `bytes`, so they are valid only as long as the caller's buffer. For 00
// 00 00 01 67 42 00 00 01 68 the codes are matched at offsets 1 and 6, which gives the units 67 42
// and 68.
std::vector<AnnexBPacker::Unit> AnnexBPacker::nalUnits(std::span<const std::uint8_t> bytes) {
    std::vector<Unit> units;
    if (bytes.size() < 3) {
        return units;
    }
    std::optional<std::size_t> open;
    std::size_t i = 0;
    while (i + 2 < bytes.size()) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            if (open) {
                std::size_t end = i;
                // The leading zero of a 4-byte start code belongs to the code, not the unit.
                if (end > *open && bytes[end - 1] == 0) {
                    --end;
                }
                units.push_back(bytes.subspan(*open, end - *open));
            }
            open = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    // A start code at the very end of the bytes opens a unit that is not reported, unlike an empty
    // one between two codes.
    if (open && *open < bytes.size()) {
        units.push_back(bytes.subspan(*open));
    }
    return units;
}

bool AnnexBPacker::configure(std::span<const std::uint8_t> payload) {
    std::vector<Unit> units = nalUnits(payload);
    if (units.empty() || !holdsParameterSets(codec_, units)) {
        return false;
    }
    // A new object is built each time instead of changing the current one, since samples already
    // handed out still point to the old format.
    auto format = std::make_shared<VideoFormat>();
    format->codec = codec_;
    for (Unit unit : units) {
        appendUnit(format->parameterSets, unit);
    }
    // The decoder is opened only to test the parameter sets and to read the size; it is not kept
    // for decoding.
    streamcodec::CodecContext decoder = streamcodec::openDecoder(codec_, format->parameterSets);
    if (!decoder) {
        return false;
    }
    // HEVC's decoder reads the size from the parameter sets; H.264's only at the first picture.
    format->width = decoder->width > 0 ? decoder->width : width_;
    format->height = decoder->height > 0 ? decoder->height : height_;
    format_ = std::move(format);
    return true;
}

std::optional<VideoSample> AnnexBPacker::sample(std::span<const std::uint8_t> payload,
                                                std::int64_t ptsMicros) const {
    if (!format_) {
        return std::nullopt;
    }
    std::vector<Unit> units = nalUnits(payload);
    if (units.empty()) {
        return std::nullopt;
    }
    VideoSample sample{format_, {}, ptsMicros};
    // A 3-byte start code grows by one byte when rewritten, so the extra 16 cover sixteen such
    // units; beyond that the buffer may just reallocate.
    sample.data.reserve(payload.size() + 16);
    for (Unit unit : units) {
        appendUnit(sample.data, unit);
    }
    return sample;
}

} // namespace obrisk
