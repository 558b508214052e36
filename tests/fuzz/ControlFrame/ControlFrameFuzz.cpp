// Control frames read from a real stream socket with the server's limits: every frame read
// respects the limits, writing the frames again gives exactly the bytes they were read from, and
// the buffered reader (64 KiB at a time, frames larger than that finished straight into their
// parts) reads the same frames and ends the same way as the one-frame reader.
#include "DeviceControl/Socket/ControlFrame.h"
#include "FuzzCheck.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    fuzz::Stream stream(data, size);
    if (!stream.valid()) {
        return 0;
    }

    std::string rewritten;
    std::vector<ControlFrame::ReadResult> results;
    const auto limits = ControlFrame::Limits::request;
    for (;;) {
        auto result = ControlFrame::read(stream.readEnd(), limits);
        results.push_back(result);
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

    fuzz::Stream again(data, size);
    ControlFrame::Reader reader(again.readEnd());
    for (const auto& expected : results) {
        const auto result = reader.read(limits);
        fuzz::check(result.index() == expected.index(), "the buffered reader ends where the other does");
        if (const auto* frame = std::get_if<ControlFrame>(&result)) {
            const auto& other = std::get<ControlFrame>(expected);
            fuzz::check(frame->json == other.json && frame->binary == other.binary,
                        "the buffered reader reads the same frames");
        } else {
            fuzz::check(std::get<ControlFrame::ReadFailure>(result) ==
                            std::get<ControlFrame::ReadFailure>(expected),
                        "and fails the same way");
        }
    }
    return 0;
}
