/*
 * Checks how readDatagram and SocketDiag turn the kernel's TCP counters into payload counts, first
 * on messages built by hand and then on a live loopback connection. The table test needs no
 * sockets, so it can pose short-lived states such as closing. The live test finds its two sockets
 * in a real dump by inode, after polling the TCP state until the counters have settled.
 */
#include "socket_diag.h"

#include "BoundedWait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

namespace obrisk::netbytes {
namespace {

// The kernel's TCP states, which no user-space header beside the kernel's own TCP one names.
enum : unsigned {
    TCP_ESTABLISHED = 1,
    TCP_FIN_WAIT1 = 4,
    TCP_FIN_WAIT2 = 5,
    TCP_CLOSE_WAIT = 8,
    TCP_LAST_ACK = 9,
    TCP_CLOSING = 11,
};

// One dump message for a socket in `state` whose kernel counters read `received` and `acked`.
std::vector<char> diagMessage(unsigned state, std::uint64_t received, std::uint64_t acked) {
    tcp_info info{};
    info.tcpi_state = static_cast<std::uint8_t>(state);
    info.tcpi_bytes_received = received;
    info.tcpi_bytes_acked = acked;
    // The attribute starts after the netlink header and the inet_diag_msg, each padded to 4 bytes:
    // 16 + 72 = 88. The tcp_info itself follows the attribute's 4-byte header, at 92.
    const std::size_t attributeAt = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(inet_diag_msg));
    const std::size_t length = attributeAt + RTA_LENGTH(sizeof info);
    // The buffer is padded to a 4-byte boundary, while nlmsg_len keeps the unpadded length, as
    // netlink expects.
    std::vector<char> bytes(NLMSG_ALIGN(length));
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(length);
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Must equal the sequence number that the test hands to readDatagram.
    header.nlmsg_seq = 1;
    inet_diag_msg diag{};
    diag.idiag_family = AF_INET;
    diag.idiag_state = static_cast<std::uint8_t>(state);
    diag.idiag_inode = 7;
    rtattr attribute{};
    // rta_len counts the attribute's own header as well as the tcp_info behind it.
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(sizeof info));
    attribute.rta_type = INET_DIAG_INFO;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &diag, sizeof diag);
    std::memcpy(bytes.data() + attributeAt, &attribute, sizeof attribute);
    std::memcpy(bytes.data() + attributeAt + RTA_LENGTH(0), &info, sizeof info);
    return bytes;
}

TEST(SocketDiag, CountsPayloadWithoutTheFinOfEitherSide) {
    // The kernel's counters take in a FIN's sequence number: the peer's once it came, this side's
    // own once the peer acknowledged it.
    struct Case {
        const char* state;
        unsigned code;
        std::uint64_t received, acked; // as the kernel counts
        std::uint64_t payloadIn, payloadOut;
    };
    // One FIN takes one sequence number, so fin-wait-2 turns 201 acknowledged into 200 and
    // close-wait turns 101 received into 100. The rows with a zero counter guard the subtraction:
    // one less than an unsigned zero would wrap to a huge count.
    const Case cases[] = {
        {"established", TCP_ESTABLISHED, 100, 200, 100, 200},
        {"fin-wait-1: own FIN not yet acknowledged", TCP_FIN_WAIT1, 100, 200, 100, 200},
        {"fin-wait-2: own FIN acknowledged", TCP_FIN_WAIT2, 100, 201, 100, 200},
        {"close-wait: peer's FIN received", TCP_CLOSE_WAIT, 101, 200, 100, 200},
        {"last-ack: peer's FIN received, own one out", TCP_LAST_ACK, 101, 200, 100, 200},
        {"closing: both FINs out, own one not acknowledged", TCP_CLOSING, 101, 200, 100, 200},
        {"counters at zero are left alone", TCP_CLOSE_WAIT, 0, 0, 0, 0},
        {"fin-wait-2 with nothing acknowledged", TCP_FIN_WAIT2, 5, 0, 5, 0},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.state);
        std::vector<TcpSocket> seen;
        const std::vector<char> datagram = diagMessage(one.code, one.received, one.acked);
        // The datagram holds one socket and no end-of-dump message, so the expected result is that
        // the dump goes on.
        EXPECT_EQ(readDatagram(datagram, 1, [&](const TcpSocket& socket) { seen.push_back(socket); }),
                  dumpContinues);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].bytesReceived, one.payloadIn);
        EXPECT_EQ(seen[0].bytesAcked, one.payloadOut);
    }
}

// Returns nothing when fstat fails or no socket in the dump has the descriptor's inode.
std::optional<TcpSocket> findSocket(SocketDiag& diag, int fd) {
    struct stat status { };
    if (::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    std::optional<TcpSocket> found;
    diag.tcpSockets([&](const TcpSocket& socket) {
        if (socket.inode == status.st_ino) {
            found = socket;
        }
    });
    return found;
}

// Gives 0 when getsockopt fails, a value that matches none of the states above.
unsigned tcpState(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_state : 0;
}

TEST(SocketDiag, AHalfClosedLoopbackConnectionCountsItsPayloadExactly) {
    // The sender writes a known size and shuts its side: it waits in fin-wait-2 with its FIN
    // acknowledged, the receiver in close-wait with the FIN received.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one and getsockname writes it back into the address
    // that connect uses.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int receiver = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes the handshake from the listen backlog, so connect returns before
    // accept4 is called and one thread can play both sides.
    ASSERT_EQ(::connect(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int sender = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(sender, 0);

    constexpr std::size_t size = 12345;
    const std::string payload(size, 'p');
    ASSERT_EQ(::send(sender, payload.data(), payload.size(), MSG_NOSIGNAL), static_cast<ssize_t>(size));
    ASSERT_EQ(::shutdown(sender, SHUT_WR), 0);
    std::size_t read = 0;
    char buffer[4096];
    // Reading up to the end of the stream proves that the FIN has arrived too, which puts the
    // receiver in close-wait.
    for (ssize_t got; (got = ::read(receiver, buffer, sizeof buffer)) > 0;) {
        read += static_cast<std::size_t>(got);
    }
    ASSERT_EQ(read, size);
    // The acknowledgement of the FIN comes in its own time. Sampling before fin-wait-2 could find
    // bytes not yet acknowledged.
    ASSERT_TRUE(testing::eventually([&] { return tcpState(sender) == TCP_FIN_WAIT2; }));
    ASSERT_EQ(tcpState(receiver), TCP_CLOSE_WAIT);

    SocketDiag diag;
    const std::optional<TcpSocket> sent = findSocket(diag, sender);
    const std::optional<TcpSocket> received = findSocket(diag, receiver);
    // Stops here if either socket was not found, since the lines below dereference both.
    ASSERT_TRUE(sent && received);
    EXPECT_EQ(sent->bytesAcked, size);
    EXPECT_EQ(sent->bytesReceived, 0u);
    EXPECT_EQ(received->bytesReceived, size);
    ::close(sender);
    ::close(receiver);
    ::close(listener);
}

} // namespace
} // namespace obrisk::netbytes
