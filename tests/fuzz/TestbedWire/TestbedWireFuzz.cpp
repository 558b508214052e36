// The testbed device's wire read from any bytes: as one payload, a value either reads or fails
// cleanly, never holds more than maxValues values, and writes back as exactly the bytes it was read
// from; requests and input read or fail alike. Framed on a socket, frames come out within the
// payload limit and their payloads read the same way.
#include "FuzzCheck.h"
#include "Platform/Simulator/TestbedWire.h"

#include <algorithm>

namespace {

using namespace obrisk;

std::size_t valueCount(const SimValue& value) {
    std::size_t count = 1;
    if (const SimValue::List* list = value.asList()) {
        for (const SimValue& member : *list) {
            count += valueCount(member);
        }
    } else if (const SimValue::Dictionary* dictionary = value.asDictionary()) {
        for (const auto& [key, member] : *dictionary) {
            count += valueCount(member);
        }
    }
    return count;
}

void readPayload(std::span<const std::uint8_t> payload) {
    try {
        TestbedWire::Reader reader(payload);
        SimValue value = reader.value();
        const std::size_t used = payload.size() - reader.rest().size();
        fuzz::check(valueCount(value) <= TestbedWire::maxValues, "a payload holds at most maxValues values");
        std::vector<std::uint8_t> again;
        TestbedWire::putValue(again, value);
        fuzz::check(again.size() == used && std::equal(again.begin(), again.end(), payload.begin()),
                    "a value writes back as the bytes it was read from");
    } catch (const TestbedWireError&) { }
    try {
        TestbedWire::Reader(payload).call();
    } catch (const TestbedWireError&) { }
    try {
        TestbedWire::Reader(payload).input();
    } catch (const TestbedWireError&) { }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readPayload(fuzz::bytes(data, size));

    fuzz::Stream stream(data, size);
    if (!stream.valid()) {
        return 0;
    }
    try {
        while (auto frame = testbedReadFrame(stream.readEnd())) {
            fuzz::check(frame->second.size() <= TestbedWire::maxPayload,
                        "a frame is within the payload limit");
            readPayload(frame->second);
        }
    } catch (const TestbedWireError&) { }
    return 0;
}
