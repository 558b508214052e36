#include "socket_diag.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <vector>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk::netbytes {

namespace {

// The kernel's TCP states (net/tcp_states.h is not exported to user space).
constexpr unsigned tcpFinWait2 = 5;
constexpr unsigned tcpTimeWait = 6;
constexpr unsigned tcpCloseWait = 8;
constexpr unsigned tcpLastAck = 9;
constexpr unsigned tcpListen = 10;
constexpr unsigned tcpClosing = 11;
constexpr unsigned tcpNewSynReceived = 12;
constexpr std::uint32_t everyState = 0xfff;
// Sockets with counters: not the listening ones, and not the minimal ones of time-wait and of
// handshakes under way.
constexpr std::uint32_t countedStates =
    everyState & ~((1u << tcpListen) | (1u << tcpTimeWait) | (1u << tcpNewSynReceived));

constexpr std::size_t counterEnd = offsetof(tcp_info, tcpi_bytes_received) + sizeof(std::uint64_t);
static_assert(offsetof(tcp_info, tcpi_bytes_acked) < counterEnd);

// The kernel's counters follow sequence numbers, and a FIN takes one: the received count takes in
// the peer's FIN once it came (close-wait, last-ack, closing), the acknowledged count this side's
// own FIN once the peer acknowledged it (fin-wait-2; time-wait is not dumped, and closed sockets
// are no longer hashed). Neither is a payload byte. A count already at zero has no FIN in it (a
// socket closed before any handshake's bookkeeping), so it is left alone.
void takeOutFins(unsigned state, TcpSocket& socket) {
    const bool finReceived = state == tcpCloseWait || state == tcpLastAck || state == tcpClosing;
    const bool finAcked = state == tcpFinWait2;
    if (finReceived && socket.bytesReceived > 0) {
        --socket.bytesReceived;
    }
    if (finAcked && socket.bytesAcked > 0) {
        --socket.bytesAcked;
    }
}

} // namespace

SocketDiag::SocketDiag() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "socket diagnostics");
    }
}

SocketDiag::~SocketDiag() {
    ::close(fd_);
}

void SocketDiag::tcpSockets(const std::function<void(const TcpSocket&)>& each) {
    if (int error = dump(AF_INET, each)) {
        throw std::system_error(error, std::generic_category(), "TCP socket diagnostics");
    }
    dump(AF_INET6, each);
}

int SocketDiag::dump(int family, const std::function<void(const TcpSocket&)>& each) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = ++sequence_;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = countedStates;
    message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = 0;
    do {
        sent =
            ::sendto(fd_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return errno;
    }

    for (;;) {
        ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size() * sizeof(std::uint64_t), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            return EPROTO;
        }
        const int read = readDatagram(
            {reinterpret_cast<const char*>(buffer_.data()), static_cast<std::size_t>(got)}, sequence_, each);
        if (read != dumpContinues) {
            return read;
        }
    }
}

int readDatagram(std::span<const char> datagram, std::uint32_t sequence,
                 const std::function<void(const TcpSocket&)>& each) {
    const char* bytes = datagram.data();
    const std::size_t size = datagram.size();
    for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= size;) {
        // Copied out rather than cast in place: a datagram need not be aligned for the headers.
        nlmsghdr header;
        std::memcpy(&header, bytes + offset, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset) {
            break;
        }
        const char* body = bytes + offset + NLMSG_HDRLEN;
        offset += NLMSG_ALIGN(header.nlmsg_len);
        if (header.nlmsg_seq != sequence) {
            continue; // the end of an earlier dump that was given up
        }
        if (header.nlmsg_type == NLMSG_DONE) {
            return 0;
        }
        if (header.nlmsg_type == NLMSG_ERROR) {
            if (header.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                return EPROTO;
            }
            nlmsgerr error;
            std::memcpy(&error, body, sizeof error);
            // A positive code is no errno the kernel sends; it and zero are taken as a broken answer.
            return error.error < 0 && error.error > -4096 ? -error.error : EPROTO;
        }
        if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            continue;
        }
        inet_diag_msg diag;
        std::memcpy(&diag, body, sizeof diag);
        // The attributes follow the message, each aligned.
        std::size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof diag);
        const std::size_t messageEnd = header.nlmsg_len;
        const char* message = body - NLMSG_HDRLEN;
        while (at + sizeof(rtattr) <= messageEnd) {
            rtattr attribute;
            std::memcpy(&attribute, message + at, sizeof attribute);
            if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > messageEnd - at) {
                break;
            }
            const std::size_t payload = attribute.rta_len - RTA_LENGTH(0);
            if (attribute.rta_type == INET_DIAG_INFO && payload >= counterEnd) {
                tcp_info info{};
                std::memcpy(&info, message + at + RTA_LENGTH(0), counterEnd);
                TcpSocket socket;
                socket.cookie =
                    static_cast<std::uint64_t>(diag.id.idiag_cookie[1]) << 32 | diag.id.idiag_cookie[0];
                socket.inode = diag.idiag_inode;
                socket.uid = diag.idiag_uid;
                socket.bytesReceived = info.tcpi_bytes_received;
                socket.bytesAcked = info.tcpi_bytes_acked;
                takeOutFins(diag.idiag_state, socket);
                each(socket);
            }
            at += RTA_ALIGN(attribute.rta_len);
        }
    }
    return dumpContinues;
}

} // namespace obrisk::netbytes
