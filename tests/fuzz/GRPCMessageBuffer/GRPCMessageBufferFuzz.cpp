// gRPC's length-prefixed messages out of DATA payloads: the messages depend neither on how the
// bytes were cut nor on whether they were appended or received straight into the message, framing
// them again gives messages that read back the same, and a message never holds more than its
// growth times what has arrived of it (or its first room).
#include "EmulatorGRPC/HTTP2Frames.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <cstring>

namespace {

using obrisk::GRPCMessageBuffer;
using obrisk::ReceivedBytes;
using obrisk::WireBytes;

// Feeds the bytes `step` at a time; with `direct`, as much of each step as the message's room
// takes is written into it, the way the connection receives a large payload.
std::optional<std::vector<ReceivedBytes>> feed(std::span<const std::uint8_t> bytes, std::size_t step,
                                               bool direct) {
    GRPCMessageBuffer buffer;
    std::vector<ReceivedBytes> messages;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        auto piece = bytes.subspan(at, std::min(step, bytes.size() - at));
        if (direct) {
            auto space = buffer.room(piece.size());
            auto count = std::min(space.size(), piece.size());
            if (count > 0) {
                std::memcpy(space.data(), piece.data(), count);
                if (auto whole = buffer.filled(count)) {
                    messages.push_back(std::move(*whole));
                }
                piece = piece.subspan(count);
            }
        }
        auto got = buffer.append(piece);
        if (!got) {
            return std::nullopt;
        }
        messages.insert(messages.end(), got->begin(), got->end());
        obrisk::fuzz::check(buffer.heldSize() <= std::max(GRPCMessageBuffer::growth * buffer.pendingSize(),
                                                          GRPCMessageBuffer::firstRoom),
                            "a message holds at most its growth times what has arrived");
    }
    return messages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    if (size == 0) {
        return 0;
    }
    auto input = fuzz::bytes(data, size);
    auto whole = feed(input, size, false);
    // Steps from a byte to several kilobytes, so that the room grows both ways; chosen by the last
    // byte, since the first is a message's flag. A long input is cut in at most 128 pieces, enough
    // to cut prefixes and messages anywhere without spending the run on the cutting.
    const std::uint8_t choice = data[size - 1];
    const std::size_t step =
        std::max(choice & 0x80 ? 1 + (std::size_t{choice} & 0x7F) * 512 : 1 + choice % 7, size / 128);
    auto pieces = feed(input, step, false);
    auto received = feed(input, step, true);
    fuzz::check(whole.has_value() == pieces.has_value() && whole.has_value() == received.has_value(),
                "cutting does not change a refusal");
    if (!whole) {
        return 0;
    }
    fuzz::check(*whole == *pieces && *whole == *received, "cutting does not change the messages");
    WireBytes framed;
    for (const auto& message : *whole) {
        fuzz::check(message.size() <= GRPCMessageBuffer::maxMessage, "a message is within the limit");
        auto one = GRPCMessageBuffer::frame(message);
        framed.insert(framed.end(), one.begin(), one.end());
    }
    auto again = feed(framed, framed.empty() ? 1 : framed.size(), false);
    fuzz::check(again && *again == *whole, "framed messages read back the same");
    return 0;
}
