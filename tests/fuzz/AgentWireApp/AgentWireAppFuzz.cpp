// The app's side of the agent wire: a video hello and a packet header read from any bytes are
// refused with a Failure or written back into bytes that read the same; UTF-8 checking agrees
// with the Android parsers' own reader; text cut into pieces loses nothing and splits nothing.
#include "AgentWire/AgentWire.h"
#include "EmulatorGRPC/TextScan.h"
#include "FuzzCheck.h"

namespace W = obrisk::AgentWire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    auto input = fuzz::bytes(data, size);
    try {
        W::Hello hello = W::parseHello(input);
        W::Bytes written;
        W::appendHello(written, hello);
        fuzz::check(W::parseHello(written) == hello, "a hello written back reads the same");
    } catch (const W::Failure&) { }
    try {
        W::PacketHeader header = W::parsePacketHeader(input);
        fuzz::check(header.size <= W::maxPacketSize, "a packet is within the size limit");
        W::Bytes written;
        W::appendPacketHeader(written, header);
        fuzz::check(W::parsePacketHeader(written) == header, "a header written back reads the same");
    } catch (const W::Failure&) { }
    std::string_view text = fuzz::text(data, size);
    bool valid = W::validUtf8(input);
    fuzz::check(valid == textscan::isValidUTF8(text), "both UTF-8 readers agree");
    if (valid) {
        std::string joined;
        for (const auto& piece : W::textPieces(text)) {
            fuzz::check(!piece.empty() && piece.size() <= W::maxBody, "a piece fits one frame");
            fuzz::check(textscan::isValidUTF8(piece), "a piece splits no character");
            joined += piece;
        }
        fuzz::check(joined == text, "the pieces make the text");
    }
    return 0;
}
