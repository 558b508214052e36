// The UI helper's pipe: the ready line and the replies are taken from the front of a buffer the
// same way however the bytes arrive; display and app list bodies read without harm.
#include "EmulatorGRPC/HelperFrames.h"
#include "FuzzCheck.h"

namespace {

using obrisk::HelperFrames;
using obrisk::WireBytes;

struct Taken {
    std::optional<bool> ready;
    std::vector<HelperFrames::Reply> replies;
    bool refused = false;
    WireBytes rest;
};

// Feeds the bytes in pieces of `step`, taking the ready line first and then replies.
Taken feed(std::span<const std::uint8_t> bytes, std::size_t step) {
    Taken out;
    WireBytes buffer;
    for (std::size_t at = 0; at < bytes.size() && !out.refused; at += step) {
        auto piece = bytes.subspan(at, std::min(step, bytes.size() - at));
        buffer.insert(buffer.end(), piece.begin(), piece.end());
        if (!out.ready) {
            out.ready = HelperFrames::takeReady(buffer);
            if (!out.ready) {
                continue;
            }
        }
        auto replies = HelperFrames::take(buffer);
        if (!replies) {
            out.refused = true;
            break;
        }
        out.replies.insert(out.replies.end(), replies->begin(), replies->end());
    }
    out.rest = buffer;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    auto input = fuzz::bytes(data, size);
    if (size > 0) {
        auto whole = feed(input, size);
        auto pieces = feed(input, 1 + data[0] % 13);
        fuzz::check(whole.ready == pieces.ready && whole.refused == pieces.refused,
                    "the bytes' arrival does not change the ready line or a refusal");
        // A refusal leaves the buffer as it was, so what came before it differs by arrival.
        fuzz::check(whole.refused || (whole.replies == pieces.replies && whole.rest == pieces.rest),
                    "the bytes' arrival does not change the replies");
        for (const auto& reply : whole.replies) {
            fuzz::check(reply.body.size() <= HelperFrames::maxReply, "a reply is within the limit");
        }
    }
    (void)HelperFrames::display(input);
    if (auto apps = HelperFrames::apps(input)) {
        for (const auto& app : *apps) {
            (void)app;
        }
    }
    return 0;
}
