#pragma once

// The bytes between a testbed device's daemon and the processes that drive it, over the device's
// Unix socket: frames of a 32-bit little-endian length, a kind byte and a payload.
//
//   call         [u32 id][typed: TestbedCall]
//                -> reply [u32 id][value: result][u8 has error][value: error text]
//   input        [typed: SimInput] (no answer)
//   barrier      [u32 id] -> barrierAnswer [u32 id][u8 is error], once what came before was taken
//   legacyInput  [typed: SimInput] (no answer)
//   port         [u32 id][message bytes] -> portAnswer [u32 id][u32 return code]
//   subscribe    (no payload) -> frame [u64 frame counter][u32 surface id][u32 seed], one per frame
//
// Values are SimValue trees: nothing, truth values, integers, reals, text, UUIDs, byte blocks,
// lists and dictionaries. A typed request or event is its place among its variant's alternatives
// (a byte) and the list of its fields' values in order; nothing travels by name.
// Light header: standard library only.

#include "Platform/Simulator/SimBytes.h"
#include "Platform/Simulator/SimInput.h"
#include "Platform/Simulator/SimValue.h"
#include "Platform/Simulator/TestbedCall.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace obrisk {

enum class TestbedFrameKind : std::uint8_t {
    call = 1,
    input = 2,
    barrier = 3,
    legacyInput = 4,
    port = 5,
    subscribe = 6,
    reply = 0x81,
    barrierAnswer = 0x83,
    portAnswer = 0x85,
    frame = 0x86,
};

class TestbedWireError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TestbedWire {
    // The largest payload either side accepts: a screen-sized value never travels, so 16 MB is ample.
    static constexpr std::uint32_t maxPayload = 16u << 20;
    // The most values one payload may hold, nested ones counted. A value of a single tag byte costs
    // far more than its byte once read, so the payload's size alone would let a frame of 16 MB take
    // a gigabyte; this keeps a frame's values within about 20 MB. A phone's whole element tree, the
    // largest answer, holds a few thousand.
    static constexpr std::uint32_t maxValues = 1u << 18;

    static void putWord(std::vector<std::uint8_t>& out, std::uint32_t word);
    static void putLong(std::vector<std::uint8_t>& out, std::uint64_t word);
    static void putValue(std::vector<std::uint8_t>& out, const SimValue& value);
    static void putCall(std::vector<std::uint8_t>& out, const TestbedCall& call);
    static void putInput(std::vector<std::uint8_t>& out, const SimInput& input);

    // What a reader of a call answers for a request of a kind it does not know.
    static constexpr const char* unknownCall = "The request names no method.";

    // A whole frame: length, kind, payload.
    static std::vector<std::uint8_t> frame(TestbedFrameKind kind, std::span<const std::uint8_t> payload);

    // Reads values from a payload; throws TestbedWireError on malformed bytes, on a payload over
    // maxPayload, on more than maxValues values, and on a list or dictionary that announces more
    // members than the bytes left could hold.
    class Reader {
    public:
        explicit Reader(std::span<const std::uint8_t> bytes);
        std::uint8_t byte();
        std::uint32_t word();
        std::uint64_t longWord();
        SimValue value(int depth = 0);
        // Throw TestbedWireError for an unknown kind (a call: with unknownCall) or fields of
        // another shape.
        TestbedCall call();
        SimInput input();
        std::span<const std::uint8_t> rest();
        bool atEnd() const { return bytes_.atEnd(); }

    private:
        template <class Variant>
        Variant alternative(const char* unknown);

        // The announced member count of a list or dictionary, each member at least `smallest` bytes.
        std::uint32_t count(std::size_t smallest, const char* what);

        SimByteReader<TestbedWireError> bytes_;
        std::uint32_t valuesLeft_ = maxValues;
    };
};

// A connected stream socket to `path`; paths longer than a socket address holds are reached
// through their folder. Throws std::system_error.
int testbedConnect(const std::filesystem::path& path);
// Binds and listens on `path` (mode 0600), replacing a stale socket file. Throws std::system_error.
int testbedListen(const std::filesystem::path& path);
// Writes all of `bytes` (MSG_NOSIGNAL); false when the peer is gone.
bool testbedSendAll(int fd, std::span<const std::uint8_t> bytes);
// Reads one frame (blocking); nothing at a clean end of stream. Throws TestbedWireError for a
// frame over the size limit.
std::optional<std::pair<TestbedFrameKind, std::vector<std::uint8_t>>> testbedReadFrame(int fd);

} // namespace obrisk
