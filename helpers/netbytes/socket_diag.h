// The kernel's socket diagnostics: every TCP socket of this network namespace with its byte counters.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace obrisk::netbytes {

struct TcpSocket {
    std::uint64_t cookie = 0; // unique for the socket's life, unlike its inode number
    std::uint64_t inode = 0;
    std::uint32_t uid = 0;
    std::uint64_t bytesReceived = 0; // payload received
    std::uint64_t bytesAcked = 0; // payload sent and acknowledged by the peer
};

// What readDatagram answers when the dump goes on in the next datagram.
inline constexpr int dumpContinues = -1;

// Reads one datagram of a dump whose request carried `sequence`: calls `each` for every socket with
// counters in it and answers 0 at the dump's end, the kernel's errno (or EPROTO for a broken error
// message) when it refused, and dumpContinues otherwise. Messages of other sequences (an earlier
// dump given up) are passed over; a message that runs past the datagram ends its reading.
int readDatagram(std::span<const char> datagram, std::uint32_t sequence,
                 const std::function<void(const TcpSocket&)>& each);

class SocketDiag {
public:
    // Throws std::system_error when this machine gives no socket diagnostics.
    SocketDiag();
    ~SocketDiag();
    SocketDiag(const SocketDiag&) = delete;
    SocketDiag& operator=(const SocketDiag&) = delete;

    // Calls `each` for every IPv4 and IPv6 TCP socket that has counters (listening sockets and
    // those in time-wait have none). Throws std::system_error when the IPv4 dump fails; a machine
    // without IPv6 gives only the IPv4 sockets.
    void tcpSockets(const std::function<void(const TcpSocket&)>& each);

private:
    // Answers 0 or the error the kernel answered.
    int dump(int family, const std::function<void(const TcpSocket&)>& each);

    int fd_ = -1;
    std::uint32_t sequence_ = 0;
    // Larger than any datagram of a dump (the kernel cuts them at a page or two), so none is cut
    // short; 8-byte words keep the messages aligned.
    std::vector<std::uint64_t> buffer_ = std::vector<std::uint64_t>(65536 / sizeof(std::uint64_t));
};

} // namespace obrisk::netbytes
