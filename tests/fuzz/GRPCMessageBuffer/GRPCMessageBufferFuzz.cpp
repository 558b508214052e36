// gRPC's length-prefixed messages out of DATA payloads: the messages do not depend on how the
// bytes were cut, and framing them again gives messages that read back the same.
#include "EmulatorGRPC/HTTP2Frames.h"
#include "FuzzCheck.h"

namespace {

using obrisk::GRPCMessageBuffer;
using obrisk::ReceivedBytes;
using obrisk::WireBytes;

std::optional<std::vector<ReceivedBytes>> feed(std::span<const std::uint8_t> bytes, std::size_t step) {
    GRPCMessageBuffer buffer;
    std::vector<ReceivedBytes> messages;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        auto got = buffer.append(bytes.subspan(at, std::min(step, bytes.size() - at)));
        if (!got) {
            return std::nullopt;
        }
        messages.insert(messages.end(), got->begin(), got->end());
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
    auto whole = feed(input, size);
    auto pieces = feed(input, 1 + data[0] % 7);
    fuzz::check(whole.has_value() == pieces.has_value(), "cutting does not change a refusal");
    if (!whole) {
        return 0;
    }
    fuzz::check(*whole == *pieces, "cutting does not change the messages");
    WireBytes framed;
    for (const auto& message : *whole) {
        fuzz::check(message.size() <= GRPCMessageBuffer::maxMessage, "a message is within the limit");
        auto one = GRPCMessageBuffer::frame(message);
        framed.insert(framed.end(), one.begin(), one.end());
    }
    auto again = feed(framed, framed.empty() ? 1 : framed.size());
    fuzz::check(again && *again == *whole, "framed messages read back the same");
    return 0;
}
