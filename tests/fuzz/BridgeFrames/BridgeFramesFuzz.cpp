// Frames of the network relay: no frame is passed both up and down, the fast refusal of replayed
// telemetry never changes an answer, a request carries its frame's payload unchanged, and an
// identity holds only cleaned, trimmed, bounded text.
#include "FuzzCheck.h"
#include "SkarvoClient/BridgeFrames.h"

#include <optional>

namespace {

using namespace obrisk;

void checkText(const std::optional<std::string>& field) {
    if (!field) {
        return;
    }
    fuzz::check(!field->empty(), "an identity field is absent rather than empty");
    fuzz::check(field->size() <= 128 * 4, "an identity field is at most 128 scalars");
    for (char c : *field) {
        fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
                    "an identity field has no control bytes");
    }
    fuzz::check(field->front() != ' ' && field->back() != ' ', "an identity field is trimmed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame = fuzz::text(data, size);
    const auto up = BridgeFrames::upward(frame);
    const bool down = BridgeFrames::allowsDownward(frame);
    fuzz::check(!down || std::holds_alternative<BridgeFrames::Drop>(up), "no frame passes both ways");
    // A leading space keeps the JSON the same but misses every replay prefix: the parsed answer.
    fuzz::check(down == BridgeFrames::allowsDownward(" " + std::string(frame)),
                "the replay prefixes change no answer");
    if (const auto* request = std::get_if<BridgeFrames::Request>(&up)) {
        const JSONValue parsed = JSONValue::parse(frame);
        const JSONValue* payload = parsed["payload"];
        fuzz::check(payload && JSONValue(request->payload) == *payload,
                    "a request carries the frame's payload");
    }
    if (const auto* hello = std::get_if<BridgeFrames::Hello>(&up)) {
        const auto& identity = hello->identity;
        for (const auto* field : {&identity.runtime, &identity.appName, &identity.bundleID,
                                  &identity.platform, &identity.version, &identity.deviceModel}) {
            checkText(*field);
        }
    }
    return 0;
}
