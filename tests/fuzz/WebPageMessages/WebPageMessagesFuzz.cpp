// The page's messages: any text is dropped or read into one message, and whatever the validators
// let through stays within the screen, the time bound and the size limits.
#include "App/Web/WebMessages.h"
#include "FuzzCheck.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    auto message = WebInbound::decode(fuzz::text(data, size));
    if (!message) {
        return 0;
    }
    if (auto gesture = WebInput::gesture(message->samples)) {
        fuzz::check(!gesture->samples.empty() && gesture->samples.size() <= WebInput::maxSamples,
                    "sample count");
        std::int64_t last = 0;
        for (const auto& sample : gesture->samples) {
            fuzz::check(sample.point.x >= 0 && sample.point.x <= 1 && sample.point.y >= 0 &&
                            sample.point.y <= 1,
                        "points on the screen");
            fuzz::check(sample.atMilliseconds >= last &&
                            sample.atMilliseconds <= WebInput::maxGestureMilliseconds,
                        "times go forward within the bound");
            last = sample.atMilliseconds;
        }
    }
    if (message->x && message->y) {
        if (auto point = WebInput::unit(*message->x, *message->y)) {
            fuzz::check(point->x >= 0 && point->x <= 1 && point->y >= 0 && point->y <= 1,
                        "spot on the screen");
        }
    }
    if (auto typed = WebInput::typedText(message->text)) {
        fuzz::check(!typed->empty() && typed->size() <= WebInput::maxTypedBytes, "typed text size");
    }
    if (auto request = WebInput::request(message->request)) {
        fuzz::check(!request->empty() && request->find('\r') == std::string::npos, "request cleaned");
    }
    return 0;
}
