// A DevTools server's HTTP answer read as it arrives: read at every cut of the bytes, the answer
// never goes back on what it said (whole stays whole with the same status and body, broken stays
// broken), a peer that has closed never leaves it waiting, and a body is the bytes behind the head.
#include "Devices/Web/LoopbackHTTPAnswer.h"
#include "FuzzCheck.h"

namespace {

using obrisk::LoopbackHTTPAnswer;
using State = LoopbackHTTPAnswer::State;

void holds(std::string_view received, const LoopbackHTTPAnswer& answer) {
    using obrisk::fuzz::check;
    if (answer.state != State::complete) {
        check(answer.status == 0 && answer.body.empty(), "only a whole answer has a status and body");
        return;
    }
    const auto head = received.find("\r\n\r\n");
    check(head != std::string_view::npos, "a whole answer has a head");
    check(received.substr(head + 4).starts_with(answer.body), "the body is the bytes behind the head");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using obrisk::fuzz::check;
    const std::string_view received = obrisk::fuzz::text(data, size);
    const auto open = LoopbackHTTPAnswer::parse(received, false);
    const auto closed = LoopbackHTTPAnswer::parse(received, true);
    holds(received, open);
    holds(received, closed);
    check(closed.state != State::incomplete, "a closed peer leaves nothing to wait for");
    if (open.state != State::incomplete) {
        check(closed.state == open.state && closed.status == open.status && closed.body == open.body,
              "closing after a decided answer changes nothing");
    }
    // The same bytes as they arrive, at a few cuts: what a front decided, the whole keeps.
    for (std::size_t cut : {size / 3, size / 2, size - size / 8}) {
        const auto front = LoopbackHTTPAnswer::parse(received.substr(0, cut), false);
        if (front.state == State::incomplete) {
            continue;
        }
        check(front.state == open.state && front.status == open.status && front.body == open.body,
              "more bytes never change a decided answer");
    }
    return 0;
}
