#include "IPhoneFrameReader.h"

#include "Devices/iPhone/Stream/IPhoneFrameDecoder.h"

#include <cerrno>

#include <unistd.h>

namespace obrisk {

void IPhoneFrameReader::read(int descriptor, IPhoneFrameDecoder& decoder, const OnEvent& onEvent) {
    namespace W = IPhoneBridgeWire;
    W::FrameReader frames;
    W::EventGate gate;
    std::vector<std::uint8_t> buffer(256 * 1024);
    while (!frames.failed()) {
        const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        for (const auto& frame : frames.feed({buffer.data(), static_cast<std::size_t>(got)})) {
            if (frame.kind == static_cast<std::uint8_t>(W::FrameKind::video)) {
                decoder.decode(frame.payload, gate.generation());
            } else if (auto event = W::FrameEvent::parse(frame.kind, frame.payload);
                       event && gate.accept(*event)) {
                decoder.resetStream();
                if (onEvent) {
                    onEvent(*event);
                }
            }
        }
    }
}

} // namespace obrisk
