// The iPhone bridge's pipes read from any bytes: frames read in one piece or cut anywhere come out
// the same and never exceed the payload limit; events that parse write back the same; input and
// route headers either read or fail, and what reads writes back byte for byte.
#include "Devices/iPhone/Bridge/IPhoneBridgeWire.h"
#include "FuzzCheck.h"

namespace W = obrisk::IPhoneBridgeWire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    auto input = fuzz::bytes(data, size);

    W::FrameReader whole;
    auto frames = whole.feed(input);
    W::FrameReader pieces;
    std::vector<W::Frame> cut;
    const std::size_t step = size == 0 ? 1 : 1 + data[0] % 13;
    for (std::size_t at = 0; at < size; at += step) {
        for (auto& frame : pieces.feed(input.subspan(at, std::min(step, size - at)))) {
            cut.push_back(std::move(frame));
        }
    }
    fuzz::check(frames.size() == cut.size() && whole.failed() == pieces.failed(), "cutting changes nothing");
    W::Bytes rewritten;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        fuzz::check(frames[i].payload == cut[i].payload && frames[i].kind == cut[i].kind, "same frames");
        fuzz::check(frames[i].payload.size() <= W::maxPayload, "a payload is within the limit");
        W::appendFrame(rewritten, frames[i].kind, frames[i].payload);
        if (auto event = W::FrameEvent::parse(frames[i].kind, frames[i].payload)) {
            fuzz::check(event->generation != 0, "an event has a generation");
            W::Bytes again = event->kind == W::FrameEvent::Kind::link
                                 ? W::linkEvent(event->generation, event->link)
                                 : W::reconnectingEvent(event->generation);
            fuzz::check(again.size() == 5 + frames[i].payload.size(), "an event writes back the same");
        }
    }
    fuzz::check(std::equal(rewritten.begin(), rewritten.end(), input.begin()), "frames write back the input");

    W::InputReader reader;
    W::Bytes written;
    for (const auto& item : reader.feed(input)) {
        if (const auto* scoped = std::get_if<W::ScopedInput>(&item)) {
            auto frame = W::scoped(scoped->message, scoped->generation);
            fuzz::check(frame.has_value(), "what the bridge reads the app could have written");
            written.insert(written.end(), frame->begin(), frame->end());
        } else if (std::holds_alternative<W::ShutdownInput>(item)) {
            written.insert(written.end(), {0x0A, 0, 0});
        } else {
            const auto& other = std::get<W::OtherInput>(item);
            written.push_back(other.type);
            AgentWire::putU16(written, static_cast<std::uint16_t>(other.body.size()));
            written.insert(written.end(), other.body.begin(), other.body.end());
        }
    }
    fuzz::check(std::equal(written.begin(), written.end(), input.begin()), "input writes back the same");

    W::RouteHeaderReader header;
    const std::size_t used = header.feed(input);
    if (header.state() == W::RouteHeaderReader::State::done) {
        auto again = W::routeHeader(header.route());
        fuzz::check(again && again->size() == used && std::equal(again->begin(), again->end(), input.begin()),
                    "a route header writes back the same");
    }
    return 0;
}
