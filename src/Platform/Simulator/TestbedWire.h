#pragma once

// The bytes between a testbed device's daemon and the processes that drive it, over the device's
// Unix socket: frames of a 32-bit little-endian length, a kind byte and a payload.
//
//   call       [u32 id][value: list of the selector text and the arguments]
//              -> reply [u32 id][value: result][u8 has error][value: error text]
//   hid        [SimMessage] (no answer)
//   hidReply   [u32 id][SimMessage] -> hidAnswer [u32 id][u8 is error]
//   legacy     [message block] (no answer)
//   port       [u32 id][message bytes] -> portAnswer [u32 id][u32 return code]
//   subscribe  (no payload) -> frame [u64 frame counter][u32 surface id][u32 seed], one per frame
//
// Values are SimValue trees: nothing, truth values, integers, reals, text, UUIDs, byte blocks,
// lists and dictionaries.
// Light header: standard library only.

#include "Platform/Simulator/SimBytes.h"
#include "Platform/Simulator/SimValue.h"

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
    hid = 2,
    hidReply = 3,
    legacy = 4,
    port = 5,
    subscribe = 6,
    reply = 0x81,
    hidAnswer = 0x83,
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

    static void putWord(std::vector<std::uint8_t>& out, std::uint32_t word);
    static void putLong(std::vector<std::uint8_t>& out, std::uint64_t word);
    static void putValue(std::vector<std::uint8_t>& out, const SimValue& value);

    // A whole frame: length, kind, payload.
    static std::vector<std::uint8_t> frame(TestbedFrameKind kind, std::span<const std::uint8_t> payload);

    // Reads values from a payload; throws TestbedWireError on malformed bytes.
    class Reader {
    public:
        explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) { }
        std::uint8_t byte();
        std::uint32_t word();
        std::uint64_t longWord();
        SimValue value(int depth = 0);
        std::span<const std::uint8_t> rest();
        bool atEnd() const { return bytes_.atEnd(); }

    private:
        SimByteReader<TestbedWireError> bytes_;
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
