#include "HEVCDecodeState.h"

#include "Devices/Stream/AnnexBPacker.h"

namespace obrisk {

namespace {

constexpr std::uint8_t startCode[] = {0, 0, 0, 1};

void appendUnit(HEVCDecodeState::Bytes& out, std::span<const std::uint8_t> unit) {
    out.insert(out.end(), std::begin(startCode), std::end(startCode));
    out.insert(out.end(), unit.begin(), unit.end());
}

} // namespace

std::optional<HEVCDecodeState::Bytes> HEVCDecodeState::consume(std::span<const std::uint8_t> chunk) {
    Bytes out;
    bool keyframe = false;
    for (auto unit : AnnexBPacker::nalUnits(chunk)) {
        if (unit.empty()) {
            continue;
        }
        const std::uint8_t type = nalType(unit);
        if (type >= 32 && type <= 34) {
            sets[type] = Bytes(unit.begin(), unit.end());
        } else if (type < 32) {
            if (!keyframe && unit.size() > 2 && type >= 16 && type <= 23 && (unit[2] & 0x80) != 0) {
                keyframe = true;
            }
            appendUnit(out, unit);
        }
    }
    if (out.empty() || !configuration() || (awaitingKeyframe && !keyframe)) {
        return std::nullopt;
    }
    awaitingKeyframe = false;
    return out;
}

std::optional<HEVCDecodeState::Bytes> HEVCDecodeState::configuration() const {
    Bytes out;
    for (std::uint8_t type : {32, 33, 34}) {
        auto found = sets.find(type);
        if (found == sets.end()) {
            return std::nullopt;
        }
        appendUnit(out, found->second);
    }
    return out;
}

} // namespace obrisk
