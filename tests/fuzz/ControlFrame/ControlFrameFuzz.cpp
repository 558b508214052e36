// Control frames read from a real stream socket with the server's limits: every frame read
// respects the limits, and writing the frames again gives exactly the bytes they were read from.
#include "DeviceControl/Socket/ControlFrame.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    fuzz::Stream stream(data, size);
    if (!stream.valid()) {
        return 0;
    }

    std::string rewritten;
    const auto limits = ControlFrame::Limits::request;
    for (;;) {
        auto result = ControlFrame::read(stream.readEnd(), limits);
        if (auto* failure = std::get_if<ControlFrame::ReadFailure>(&result)) {
            if (failure->kind == ControlFrame::ReadFailure::Kind::oversized) {
                fuzz::check(failure->json > limits.json || failure->binary > limits.binary,
                            "an oversized frame is over a limit");
            }
            break;
        }
        const auto& frame = std::get<ControlFrame>(result);
        fuzz::check(frame.json.size() <= limits.json && frame.binary.size() <= limits.binary,
                    "a frame read is within the limits");
        auto head = ControlFrame::head(frame.json, frame.binary.size());
        fuzz::check(head.has_value(), "a frame read can be written");
        rewritten += *head + frame.binary;
    }
    fuzz::check(rewritten.size() <= size &&
                    rewritten == std::string_view(reinterpret_cast<const char*>(data), rewritten.size()),
                "frames write back to the bytes they came from");
    return 0;
}
