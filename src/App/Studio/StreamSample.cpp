/*
 * Walks the length-prefixed NAL units of a sample until one carries picture data, and lets that
 * unit's type decide; parameter sets before it are skipped.
 */
#include "App/Studio/StreamSample.h"

namespace obrisk::StreamSample {

bool isKeyFrame(const EncodedSample& sample) {
    if (!sample.format || sample.data.empty()) {
        return false;
    }
    return isKeyFrame(sample.data, sample.format->codec == VideoCodec::hevc);
}

bool isKeyFrame(const std::vector<std::uint8_t>& bytes, bool hevc) {
    std::size_t offset = 0;
    // Four length bytes and a header byte must remain; testing the size first keeps `size() - 5`
    // from wrapping below zero.
    while (bytes.size() >= 5 && offset <= bytes.size() - 5) {
        std::size_t length = (std::size_t{bytes[offset]} << 24) | (std::size_t{bytes[offset + 1]} << 16) |
                             (std::size_t{bytes[offset + 2]} << 8) | std::size_t{bytes[offset + 3]};
        std::uint8_t header = bytes[offset + 4];
        if (length == 0) {
            return false;
        }
        if (hevc) {
            // Types 32 and up (parameter sets, SEI) say nothing about the picture.
            if ((header & 0x40) == 0) {
                // Random-access pictures are types 16 to 23.
                return (header & 0x20) != 0 && (header & 0x10) == 0;
            }
        } else {
            // 0x67 gives type 7, a parameter set, and is passed over; 0x65 gives 5, a key frame;
            // 0x41 gives 1, which ends the search with false.
            int type = header & 0x1F;
            if (type >= 1 && type <= 5) {
                return type == 5;
            }
        }
        offset += 4 + length;
    }
    return false;
}

} // namespace obrisk::StreamSample
