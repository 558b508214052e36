// The browser viewer's WebSocket frames: decoding any bytes takes whole frames from the front
// (or stops, leaving the rest untouched), and a decoded frame encodes into a frame of its size.
#include "App/Web/WebSocketFrames.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    std::vector<std::uint8_t> buffer(data, data + size);
    while (true) {
        const auto before = buffer;
        std::optional<WebSocketFrames::Frame> frame;
        try {
            frame = WebSocketFrames::decode(buffer);
        } catch (const WebSocketFrames::ViolationError&) {
            fuzz::check(buffer == before, "a refused frame leaves the buffer");
            return 0;
        }
        if (!frame) {
            fuzz::check(buffer == before, "an incomplete frame leaves the buffer");
            return 0;
        }
        fuzz::check(frame->payload.size() <= WebSocketFrames::maxPayload, "payload within the limit");
        fuzz::check(buffer.size() < before.size(), "a frame takes bytes");
        auto encoded = WebSocketFrames::encode(frame->opcode, frame->payload);
        fuzz::check(encoded.size() >= frame->payload.size() + 2, "an encoded frame holds its payload");
    }
}
