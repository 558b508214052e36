// The emulator controller's replies (screenshot image, status, location) and its discovery
// file: any bytes read without harm, and a screenshot's format read again from a message
// written with the same values gives the same frame.
#include "EmulatorGRPC/EmulatorEndpoint.h"
#include "EmulatorGRPC/EmulatorMessages.h"
#include "EmulatorGRPC/ProtoWire.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    auto input = fuzz::bytes(data, size);
    if (auto frame = EmulatorMessages::frame(input)) {
        fuzz::check(frame->width >= 0 && frame->height >= 0 && frame->rotation >= 0 && frame->rotation <= 3,
                    "a frame's sides and rotation are in range");
        ProtoWriter rotation, format, image;
        rotation.varint(1, static_cast<std::uint64_t>(frame->rotation));
        format.bytes(2, rotation.data());
        format.varint(3, static_cast<std::uint64_t>(frame->width));
        format.varint(4, static_cast<std::uint64_t>(frame->height));
        image.bytes(1, format.data());
        image.varint(5, frame->sequence);
        fuzz::check(EmulatorMessages::frame(image.data()) == frame, "a frame written again reads the same");
    }
    (void)EmulatorMessages::pixels(input);
    (void)EmulatorMessages::status(input);
    (void)EmulatorMessages::coordinates(input);
    (void)EmulatorEndpoint::parse(fuzz::text(data, size), "emulator-5554");
    return 0;
}
