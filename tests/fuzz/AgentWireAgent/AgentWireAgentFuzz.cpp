// The agent's side of the wire: control frames read from a real stream socket are checked
// without harm and, written again, are the bytes they were read from; the frames the app makes
// from any text pass the agent's checks.
#include "AgentWire/AgentWire.h"
#include "FuzzCheck.h"
#include "wire.h"

#include <algorithm>

namespace W = obrisk::AgentWire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    using obrisk::agent::wire::Message;
    fuzz::Stream stream(data, size);
    if (!stream.valid()) {
        return 0;
    }
    W::Bytes rewritten;
    for (;;) {
        auto message = Message::read(stream.readEnd());
        if (!message) {
            break;
        }
        const Message& m = message.value();
        fuzz::check(m.payload.size() <= W::maxBody, "a frame is within the body limit");
        (void)Message::validate_host(m);
        rewritten.push_back(m.type);
        W::putU16(rewritten, static_cast<std::uint16_t>(m.payload.size()));
        rewritten.insert(rewritten.end(), m.payload.begin(), m.payload.end());
    }
    fuzz::check(rewritten.size() <= size && std::equal(rewritten.begin(), rewritten.end(), data),
                "frames write back to the bytes they came from");

    if (W::validUtf8(fuzz::bytes(data, size))) {
        W::Bytes frame = W::text(fuzz::text(data, size));
        Message m{frame[0], W::Bytes(frame.begin() + W::frameHeaderSize, frame.end())};
        fuzz::check(!Message::validate_host(m), "the app's text frame passes the agent's checks");
    }
    return 0;
}
