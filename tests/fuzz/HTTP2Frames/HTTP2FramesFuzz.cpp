// HTTP/2 frames as the emulator's server sends them: whole frames are taken from the front of a
// buffer in any chunking, each taken frame written again reads back the same, and the payload
// readers of DATA, SETTINGS and WINDOW_UPDATE stay within their frame.
#include "EmulatorGRPC/HTTP2Frames.h"
#include "FuzzCheck.h"

namespace {

using obrisk::HTTP2;
using obrisk::WireBytes;

// Feeds the bytes in two pieces, split at `cut`; the frames and what is left, or nothing.
std::optional<std::pair<std::vector<HTTP2::Frame>, WireBytes>> take(std::span<const std::uint8_t> bytes,
                                                                    std::size_t cut) {
    WireBytes buffer(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    auto first = HTTP2::takeFrames(buffer);
    if (!first) {
        return std::nullopt;
    }
    buffer.insert(buffer.end(), bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.end());
    auto second = HTTP2::takeFrames(buffer);
    if (!second) {
        return std::nullopt;
    }
    first->insert(first->end(), second->begin(), second->end());
    return std::pair(std::move(*first), std::move(buffer));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    auto input = fuzz::bytes(data, size);
    auto whole = take(input, 0);
    if (size > 0) {
        auto halves = take(input, data[0] % size);
        // A refusal may come earlier in pieces only when the whole refuses too.
        fuzz::check(whole.has_value() == halves.has_value(), "chunking does not change a refusal");
        if (whole && halves) {
            fuzz::check(whole->first == halves->first && whole->second == halves->second,
                        "chunking does not change the frames");
        }
    }
    if (!whole) {
        return 0;
    }
    WireBytes rewritten;
    for (const auto& frame : whole->first) {
        fuzz::check(frame.payload.size() <= HTTP2::maxFrameSize, "a frame is within the frame size");
        HTTP2::encodeInto(rewritten, static_cast<HTTP2::Kind>(frame.kind), frame.flags, frame.stream,
                          frame.payload);
        auto copy = HTTP2::dataPayload(frame);
        auto view = HTTP2::dataView(frame);
        fuzz::check(copy.has_value() == view.has_value(), "data copy and view agree");
        if (copy) {
            fuzz::check(copy->size() <= frame.payload.size() &&
                            WireBytes(view->begin(), view->end()) == *copy,
                        "data lies inside its frame");
        }
        (void)HTTP2::initialWindow(frame.payload);
        (void)HTTP2::windowIncrement(frame.payload);
    }
    auto again = HTTP2::takeFrames(rewritten);
    fuzz::check(again && *again == whole->first && rewritten.empty(), "written frames read back the same");
    return 0;
}
