#pragma once

// The bytes of the debug bridge's transport between the host's bridge server and a device: packets
// of a 24-byte header (command, two arguments, payload length, payload byte sum, command inverted)
// and a payload; the shell service's framed streams (one id byte, a 32-bit length, the bytes); and
// the file-sync service's requests (four-letter id, 32-bit length or value). All little-endian.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk::testbed {

struct AdbPacket {
    static constexpr std::uint32_t connect = 0x4e584e43; // CNXN
    static constexpr std::uint32_t auth = 0x48545541; // AUTH
    static constexpr std::uint32_t open = 0x4e45504f; // OPEN
    static constexpr std::uint32_t okay = 0x59414b4f; // OKAY
    static constexpr std::uint32_t close = 0x45534c43; // CLSE
    static constexpr std::uint32_t write = 0x45545257; // WRTE
    static constexpr std::uint32_t headerSize = 24;
    static constexpr std::uint32_t version = 0x01000001;
    static constexpr std::uint32_t maxPayload = 256 * 1024;

    std::uint32_t command = 0;
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
    std::string payload;

    std::string encode() const;
    // The header's payload length; nothing when the header is malformed (bad magic, too long).
    static std::optional<std::uint32_t> payloadLength(std::string_view header);
    static AdbPacket decode(std::string_view header, std::string payload);
};

// The shell service's packets (protocol v2).
struct AdbShellPacket {
    static constexpr std::uint8_t stdinData = 0;
    static constexpr std::uint8_t stdoutData = 1;
    static constexpr std::uint8_t stderrData = 2;
    static constexpr std::uint8_t exitStatus = 3;
    static constexpr std::uint8_t closeStdin = 4;
    static constexpr std::uint8_t windowSize = 5;

    static std::string encode(std::uint8_t id, std::string_view data);
    // Takes whole packets off the front of `buffer`.
    static std::vector<std::pair<std::uint8_t, std::string>> take(std::string& buffer);
};

void adbPutWord(std::string& out, std::uint32_t value);
std::uint32_t adbWord(std::string_view bytes, std::size_t offset);

} // namespace obrisk::testbed
