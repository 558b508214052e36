// The simulator's web inspector socket: frames are taken off the front of the receive buffer the
// same way however the bytes arrive, what is left never holds a complete frame, and a refusal
// leaves nothing behind. The bytes also pass through the console and socket-listing readers.
#include "Devices/Web/WebInspectorWire.h"
#include "FuzzCheck.h"

#include "DeviceControl/Protocol/ControlErrors.h"

namespace {

struct Taken {
    std::vector<obrisk::WebInspectorEvent> events;
    bool refused = false;
    std::string rest;
};

std::size_t announced(const std::string& buffer) {
    const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
    return (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
}

Taken feed(std::string_view bytes, std::size_t step) {
    using obrisk::WebInspectorWire::events;
    Taken out;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        out.rest += bytes.substr(at, step);
        try {
            auto taken = events(out.rest);
            out.events.insert(out.events.end(), taken.begin(), taken.end());
        } catch (const obrisk::ControlError& error) {
            obrisk::fuzz::check(error.reason() == obrisk::WebInspectorWire::tooLargeText,
                                "the too-large text");
            obrisk::fuzz::check(out.rest.empty(), "a refusal empties the buffer");
            out.refused = true;
            return out;
        }
        obrisk::fuzz::check(out.rest.size() < 4 || out.rest.size() - 4 < announced(out.rest),
                            "no complete frame is left behind");
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    const std::string_view input = fuzz::text(data, size);
    if (size > 0) {
        const auto whole = feed(input, size);
        const auto pieces = feed(input, 1 + data[0] % 61);
        fuzz::check(whole.refused == pieces.refused, "the bytes' arrival does not change a refusal");
        // Events taken before a refusal differ by arrival; without one they must not.
        fuzz::check(whole.refused || (whole.events == pieces.events && whole.rest == pieces.rest),
                    "the bytes' arrival does not change the events");
    }
    try {
        (void)WebInspectorWire::console(JSONValue::parse(input));
    } catch (const JSONParseError&) { }
    if (auto path = WebInspectorWire::socketPath(input, "a1b2")) {
        fuzz::check(path->ends_with(WebInspectorWire::socketName), "the path is the inspector's socket");
    }
    return 0;
}
