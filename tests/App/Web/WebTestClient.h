// A plain TCP client for the browser viewer's server tests: writes raw bytes, reads what comes
// back until the server closes, and speaks just enough WebSocket (masked frames out, frames in).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::test {

// One frame as the server sent it.
struct WebTestFrame {
    // The values are those on the wire, because the low four bits of a frame's first byte are cast
    // straight to this type.
    enum class Opcode : std::uint8_t { text = 1, binary = 2, close = 8, ping = 9, pong = 10 };
    Opcode opcode;
    std::vector<std::uint8_t> payload;
};

// All reading goes through `received`: reads append to its end, and taking a frame cuts the head
// and the frame off its front. Once frames have been taken, `text` and `readUntil` see just what
// is left.
class WebTestClient {
public:
    explicit WebTestClient(std::uint16_t port, const char* address = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &to.sin_addr);
        // A refused connection doesn't throw; it shows in `connected`, so tests can expect a
        // refusal.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        // Turns off the delay that gathers small writes, so each one leaves at once.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~WebTestClient() { ::close(fd_); }
    // The destructor closes the socket, so a copy would close the same descriptor twice.
    WebTestClient(const WebTestClient&) = delete;
    WebTestClient& operator=(const WebTestClient&) = delete;

    bool connected() const { return connected_; }

    void write(std::string_view bytes) { writeBytes({bytes.begin(), bytes.end()}); }
    void writeBytes(const std::vector<std::uint8_t>& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a signal that
            // would end the test process. One call may take just part of the bytes, hence the
            // loop. An error ends the write quietly.
            auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    // Reads until the peer closes (true) or nothing arrives for `quiet` (false).
    bool readToEnd(std::chrono::milliseconds quiet = std::chrono::milliseconds(10000)) {
        while (true) {
            auto got = readSome(quiet);
            if (!got) {
                return false;
            }
            if (*got == 0) {
                return true;
            }
        }
    }

    // Reads until `received` holds `text`; false when the peer closes or goes quiet first.
    bool readUntil(std::string_view text,
                   std::chrono::milliseconds quiet = std::chrono::milliseconds(10000)) {
        // Searches the whole buffer again after each read, so text split across two reads is still
        // found.
        while (std::string_view(reinterpret_cast<const char*>(received.data()), received.size()).find(text) ==
               std::string_view::npos) {
            auto got = readSome(quiet);
            if (!got || *got == 0) {
                return false;
            }
        }
        return true;
    }

    std::string text() const { return {received.begin(), received.end()}; }

    // The next unmasked frame the server sent, reading more as needed.
    std::optional<WebTestFrame> nextFrame() {
        while (true) {
            // The buffer is tried before the socket, because one read can bring several frames.
            if (auto frame = takeFrame()) {
                return frame;
            }
            auto got = readSome(std::chrono::milliseconds(10000));
            if (!got || *got == 0) {
                return std::nullopt;
            }
        }
    }

    // A frame if one is whole now or arrives within `wait`; nothing otherwise.
    std::optional<WebTestFrame> tryFrame(std::chrono::milliseconds wait) {
        if (auto frame = takeFrame()) {
            return frame;
        }
        // Reads once at most. If the frame is still incomplete, its bytes stay in the buffer for
        // the next call.
        if (auto got = readSome(wait); got && *got > 0) {
            return takeFrame();
        }
        return std::nullopt;
    }

    // `first` goes out as given and holds the final bit and the opcode. Sizes below 126 fit in the
    // second byte; larger ones follow as two big-endian bytes, so 300 becomes 1 and 44. The
    // payload must stay below 65536 bytes, as the eight-byte form isn't written.
    static std::vector<std::uint8_t> masked(std::uint8_t first, std::string_view payload) {
        std::vector<std::uint8_t> out{first};
        const std::uint8_t key[4] = {9, 8, 7, 6};
        if (payload.size() < 126) {
            out.push_back(static_cast<std::uint8_t>(0x80 | payload.size()));
        } else {
            out.push_back(0x80 | 126);
            out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
            out.push_back(static_cast<std::uint8_t>(payload.size()));
        }
        out.insert(out.end(), key, key + 4);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            out.push_back(static_cast<std::uint8_t>(payload[i]) ^ key[i % 4]);
        }
        return out;
    }

    std::vector<std::uint8_t> received;

private:
    // Nothing means that no data came in time, 0 means that the peer closed or the read failed,
    // and any other number is the count of bytes added. Callers rely on telling the first two
    // apart.
    std::optional<std::size_t> readSome(std::chrono::milliseconds quiet) {
        pollfd wait{fd_, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(quiet.count())) <= 0) {
            return std::nullopt;
        }
        std::uint8_t chunk[65536];
        auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return 0;
        }
        received.insert(received.end(), chunk, chunk + n);
        return static_cast<std::size_t>(n);
    }

    // Server frames are unmasked; takes one from the front of what is received after the head.
    std::optional<WebTestFrame> takeFrame() {
        // The HTTP response head is cut off once, when its blank line has arrived. Until then
        // nothing can be a frame.
        if (!pastHead_) {
            std::string_view seen(reinterpret_cast<const char*>(received.data()), received.size());
            auto end = seen.find("\r\n\r\n");
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(end + 4));
            pastHead_ = true;
        }
        if (received.size() < 2) {
            return std::nullopt;
        }
        // The low seven bits are the length itself up to 125; 126 means that two length bytes
        // follow, and 127 means eight, both big-endian.
        std::size_t length = received[1] & 0x7F;
        std::size_t header = 2;
        if (length == 126) {
            if (received.size() < 4) {
                return std::nullopt;
            }
            length = (std::size_t(received[2]) << 8) | received[3];
            header = 4;
        } else if (length == 127) {
            if (received.size() < 10) {
                return std::nullopt;
            }
            length = 0;
            for (int i = 0; i < 8; ++i) {
                length = (length << 8) | received[2 + i];
            }
            header = 10;
        }
        // Nothing has been removed at this point, so a later call starts over on the same bytes
        // once more have arrived.
        if (received.size() < header + length) {
            return std::nullopt;
        }
        // The final bit is masked away, so a fragment would come out as a frame of its own.
        WebTestFrame frame{static_cast<WebTestFrame::Opcode>(received[0] & 0x0F),
                           {received.begin() + header, received.begin() + header + length}};
        received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(header + length));
        return frame;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool pastHead_ = false;
};

} // namespace obrisk::test
