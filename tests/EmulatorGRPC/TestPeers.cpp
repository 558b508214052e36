/*
 * Plays the far end of a connection in two ways: a scripted TCP listener on loopback, and a server
 * program run as a child process. RawPeer works on the caller's thread: its constructor listens,
 * accept() has to come before reading or sending, and timeouts and broken connections surface as
 * exceptions. ServerProcess gives the child's output to a reader thread, which cuts it into lines,
 * stores them under mutex_ and signals changed_; the waiting methods look at that same list. The
 * reader ends when the output does, so stopping means ending the child first and joining
 * afterwards.
 */
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace obrisk::test {

namespace {

constexpr int ioTimeoutMs = 10000;

void waitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Zero is a timeout and a negative result an error; both throw. A closed connection counts as
    // readable, so the recv() that follows gets to see it.
    if (::poll(&p, 1, ioTimeoutMs) <= 0) {
        throw std::runtime_error("peer: nothing arrived in time");
    }
}

} // namespace

RawPeer::RawPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0) {
        throw std::runtime_error("peer: cannot listen");
    }
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    // The port was left at 0 for bind(), so the kernel chose a free one and getsockname() wrote it
    // back.
    port_ = ntohs(address.sin_port);
}

RawPeer::~RawPeer() {
    closeConnection();
    ::close(listener_);
}

void RawPeer::accept() {
    waitReadable(listener_);
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) {
        throw std::runtime_error("peer: accept failed");
    }
}

// Returns exactly count bytes or throws. The time limit applies to each wait for more data, not to
// the whole read; a count of 0 returns at once without touching the socket.
WireBytes RawPeer::read(std::size_t count) {
    WireBytes out(count);
    std::size_t done = 0;
    while (done < count) {
        waitReadable(connection_);
        auto n = ::recv(connection_, out.data() + done, count - done, 0);
        if (n <= 0) {
            throw std::runtime_error("peer: connection ended");
        }
        done += static_cast<std::size_t>(n);
    }
    return out;
}

HTTP2Frame RawPeer::readFrame() {
    auto header = read(9);
    HTTP2Frame frame;
    // The length is 24 bits, big-endian: 00 01 02 means 258 payload bytes, the nine header bytes
    // not included.
    std::size_t length = std::size_t{header[0]} << 16 | std::size_t{header[1]} << 8 | header[2];
    frame.kind = header[3];
    frame.flags = header[4];
    // The top bit is reserved and masked off, so 80 00 00 01 is stream 1.
    frame.stream = (std::uint32_t{header[5]} << 24 | std::uint32_t{header[6]} << 16 |
                    std::uint32_t{header[7]} << 8 | header[8]) &
                   0x7FFF'FFFFu;
    frame.payload = read(length);
    return frame;
}

WireBytes RawPeer::readOpening() {
    // A 24-byte preface, a SETTINGS frame with four 6-byte entries, and a WINDOW_UPDATE with its
    // 4-byte increment: 70 bytes. A client sending another number of settings would leave the next
    // readFrame() starting in the middle of a frame.
    return read(24 + 9 + 24 + 9 + 4);
}

void RawPeer::send(const WireBytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE could end the whole test program.
        auto n = ::send(connection_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("peer: send failed");
        }
        done += static_cast<std::size_t>(n);
    }
}

void RawPeer::sendFrame(HTTP2::Kind kind, std::uint8_t flags, std::uint32_t stream,
                        const WireBytes& payload) {
    send(HTTP2::encode(kind, flags, stream, payload));
}

bool RawPeer::hasPendingBytes() {
    pollfd p{connection_, POLLIN, 0};
    // The zero timeout makes this a look without waiting. A connection closed by the other side
    // also gives true, since its end can be read.
    return ::poll(&p, 1, 0) > 0;
}

void RawPeer::closeConnection() {
    if (connection_ >= 0) {
        ::close(connection_);
    }
    // Lets the destructor follow an explicit close without closing the descriptor twice.
    connection_ = -1;
}

ServerProcess::ServerProcess(std::vector<std::string> arguments)
    : child_(std::string(OBRISK_BIN_DIR) + "/emulator_grpc_server", std::move(arguments),
             {.input = true, .output = true}) {
    // Started in the body because the thread uses mutex_, changed_ and lines_, which are declared
    // after reader_ and are not yet constructed in the initializer list.
    reader_ = std::thread([this] {
        std::string pending;
        char chunk[4096];
        for (;;) {
            auto n = ::read(child_.output(), chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            pending.append(chunk, static_cast<std::size_t>(n));
            std::size_t newline;
            // A chunk can end inside a line; the rest stays in pending. "port 50" followed by
            // "051\n" is stored as one line, "port 50051".
            while ((newline = pending.find('\n')) != std::string::npos) {
                {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(pending.substr(0, newline));
                }
                changed_.notify_all();
                pending.erase(0, newline + 1);
            }
        }
        std::lock_guard lock(mutex_);
        // Wakes the constructor at once when the child dies during startup, instead of leaving it
        // to wait out its 20 seconds.
        lines_.push_back("<exited>");
        changed_.notify_all();
    });

    std::unique_lock lock(mutex_);
    bool started = changed_.wait_for(lock, std::chrono::seconds(20), [&] {
        return std::any_of(lines_.begin(), lines_.end(),
                           [](const std::string& l) { return l.starts_with("port ") || l == "<exited>"; });
    });
    for (const auto& line : lines_) {
        if (line.starts_with("port ")) {
            port_ = std::stoi(line.substr(5));
        }
    }
    if (!started || port_ == 0) {
        // stop() joins the reader, which needs mutex_ to store its last line; holding the lock
        // here would deadlock.
        lock.unlock();
        // The reader thread must not outlive a constructor that fails.
        stop();
        throw std::runtime_error("server: did not report its port");
    }
}

ServerProcess::~ServerProcess() {
    stop();
}

void ServerProcess::stop() {
    // Closing its input asks the server to leave; one that does not is killed.
    child_.closeInput();
    if (child_.wait(std::chrono::seconds(5)) < 0) {
        ADD_FAILURE() << "the stand-in emulator did not leave when asked";
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

// Lines that arrived before the call count too, and a match is not consumed: waiting twice for the
// same text succeeds at once the second time.
bool ServerProcess::waitForLine(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return std::find(lines_.begin(), lines_.end(), text) != lines_.end(); });
}

std::vector<std::string> ServerProcess::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

void ServerProcess::command(const std::string& line) {
    std::string text = line + "\n";
    if (::write(child_.input(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("server: command not delivered");
    }
}

} // namespace obrisk::test
