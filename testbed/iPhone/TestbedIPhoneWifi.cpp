/*
 * Plays the phone's end of a paired Wi-Fi link, and the computer's end that talks to it. One loop
 * runs until a signal: each turn it opens or closes the listener as the folder asks, keeps an
 * avahi-publish child going and moves connections through hello, proof and linked. Processes share
 * state only through files in the phone's folder: pair appends to wifi-pairings, the loop reads
 * that list afresh at each HELLO, and listening finds the port in wifi-endpoint. A computer
 * therefore uses pair first, then connectTo, then proveTo with the record that pair printed.
 */
#include "TestbedIPhoneWifi.h"

#include "Runtime/SocketSend.h"

#include "Devices/iPhone/Wifi/AuthTag.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"
#include "TestbedIPhoneRecord.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrisk::testbed {

namespace testbedIPhoneWifiDetail {

using Bytes = TestbedIPhoneWifi::Bytes;

// Raw bytes, so 32 hexadecimal digits on the wire. Both sides turn away a nonce of any other
// length before it goes into a proof.
constexpr std::size_t nonceSize = 16;
// Bounds what either side gathers while it waits for a newline. The longest line of the exchange,
// CHALLENGE, has 10 + 32 + 1 + 64 = 107 characters, so 512 leaves ample room.
constexpr std::size_t longestLine = 512;
// Computers connected at once; more are closed as they come.
constexpr std::size_t maxPeers = 16;
// A computer that has not finished its proof this long after connecting is let go: nothing on the
// network can hold the phone, or a test run, with connections that never speak.
constexpr auto exchangeLimit = std::chrono::seconds(3);

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    // RAND_bytes reports failure as 0 or -1, so the test is for exactly 1 and not for non-zero.
    if (RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        std::abort(); // no randomness: nothing here may be predictable
    }
    return out;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. In listening,
// for one, the number extraction then fails and no port is reported.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A missing key and a value that is not a string both give an empty string, which identity then
// rejects.
std::string text(const JSONValue& object, const char* key) {
    const JSONValue* value = object[key];
    return value && value->asString() ? *value->asString() : std::string();
}

// The pairing's name on the wire: it tells the phone which record to prove with, and nothing of it.
std::string pairingID(const Bytes& record) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 fills 32 bytes and the first 8 are kept, 16 hexadecimal digits. Both sides derive
    // the name from the record, so wifi-pairings needs no separate column for it.
    EVP_Digest(record.data(), record.size(), digest, &length, EVP_sha256(), nullptr);
    return text::hex(std::span<const std::uint8_t>(digest, 8));
}

// The label and the order of the nonces keep the two directions apart: a CHALLENGE proof sent back
// as a PROOF does not match. Each side puts in a nonce it has just made, so an answer recorded on
// an earlier connection does not match either. Nothing separates the joined parts; fixed labels
// and 16-byte nonces keep the message unambiguous.
std::string proof(const Bytes& record, std::string_view label, const Bytes& first, const Bytes& second) {
    Bytes message(label.begin(), label.end());
    message.insert(message.end(), first.begin(), first.end());
    message.insert(message.end(), second.begin(), second.end());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), record.data(), static_cast<int>(record.size()), message.data(), message.size(), mac,
         &length);
    return text::hex(std::span<const std::uint8_t>(mac, length));
}

// Does not stop at the first difference, so the time taken does not tell how much of a proof was
// right. The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both
// strings.
bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Copies each word out of its view, so the result stays valid after the line is gone.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    for (std::string_view word : text::words(line)) {
        out.emplace_back(word);
    }
    return out;
}

// One line from a blocking socket within the limit; none on a close, a time-out or a long line.
std::optional<std::string> readLine(int socket, std::chrono::milliseconds limit) {
    std::string line;
    // One deadline for the whole line: a sender that trickles single bytes does not extend it.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (line.size() < longestLine) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd entry{socket, POLLIN, 0};
        // The remaining time is tested before poll sees it, since a negative time-out would make
        // poll wait without end. Less than 1 ms left is cut to 0 and counts as run out.
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char c = 0;
        // One byte at a time, so nothing after the newline is taken from the socket; whoever uses
        // the connection next still finds it there.
        const ssize_t got = ::recv(socket, &c, 1, 0);
        if (got <= 0) {
            return std::nullopt;
        }
        // The newline is dropped, so an empty line gives an empty string and not none.
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
    return std::nullopt;
}

volatile std::sig_atomic_t stopRequested = 0;

// Only sets the flag. Closing sockets, removing the endpoint file and waiting for the child are
// left to run, outside the handler.
void requestStop(int) {
    stopRequested = 1;
}

// One computer connected to the phone: the proof, then the link it holds open.
struct Peer {
    // Destroying a Peer does not close its socket, so code that removes one from the list must
    // close the descriptor first.
    int socket = -1;
    // Start of the exchangeLimit; later traffic does not renew it.
    std::chrono::steady_clock::time_point connected = std::chrono::steady_clock::now();
    std::string buffer;
    // Moves only forward. A failure closes the connection instead of going back a stage.
    enum class Stage { hello, proof, linked } stage = Stage::hello;
    // Empty until a HELLO names a known pairing; answer relies on that to notice that nothing
    // matched.
    Bytes record;
    Bytes computerNonce;
    Bytes phoneNonce;
};

// Owns the listener, the connections and the publisher child, all given back by down; hence no
// copies. Everything runs on the thread that calls run, so there are no locks.
class NetworkSide {
public:
    explicit NetworkSide(std::filesystem::path home) : home_(std::move(home)) { }
    // After a finished run this finds both listener_ and publisher_ at -1 and no peers, and does
    // nothing.
    ~NetworkSide() { down(); }
    NetworkSide(const NetworkSide&) = delete;
    NetworkSide& operator=(const NetworkSide&) = delete;

    int run() {
        // With the signal ignored, writing to a connection the computer has closed gives an error
        // instead of ending the process.
        std::signal(SIGPIPE, SIG_IGN);
        struct sigaction stop { };
        stop.sa_handler = requestStop;
        sigaction(SIGTERM, &stop, nullptr);
        sigaction(SIGINT, &stop, nullptr);
        while (stopRequested == 0) {
            // Asked anew each turn, so creating or deleting wifi-off takes effect within about 200
            // ms and needs no message to this process. When up fails it leaves listener_ at -1,
            // and the next turn tries again.
            const bool wanted =
                TestbedIPhoneWifi::wifiOn(home_) && TestbedIPhoneRecord::load(home_).has_value();
            if (wanted && listener_ < 0) {
                up();
            } else if (!wanted && listener_ >= 0) {
                down();
            }
            // Comes after up, because the advert carries the port that up found.
            keepAdvertising();
            serve(std::chrono::milliseconds(200));
        }
        down();
        return 0;
    }

private:
    void up() {
        // Where the phone is reached: loopback, where the tests reach it, unless the environment
        // names an address (a private network namespace's own, or "::" for every interface there).
        const char* wanted = std::getenv("OBRISK_TESTBED_IPHONE_WIFI_ADDRESS");
        const std::string host = wanted != nullptr && *wanted != '\0' ? wanted : "127.0.0.1";
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
        addrinfo* found = nullptr;
        // Only numeric addresses pass, so a host name fails here at once instead of waiting for a
        // name server. Port "0" lets the system pick a free one.
        if (::getaddrinfo(host.c_str(), "0", &hints, &found) != 0) {
            std::cerr << "iphone network: no address " << host << std::endl;
            return;
        }
        const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, ::freeaddrinfo);
        // Closed on exec, or the avahi-publish child would inherit the listener and keep the port
        // open after down.
        listener_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) {
            return;
        }
        // Turned off for an IPv6 socket, so that one listener on "::" takes IPv4 connections as
        // well, whatever the system's default.
        const int no = 0;
        const int yes = 1;
        if (found->ai_family == AF_INET6) {
            ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        }
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Large enough for either address family. getsockname fills it with the port the system
        // chose, which bind was not told.
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::bind(listener_, found->ai_addr, found->ai_addrlen) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener_);
            listener_ = -1;
            return;
        }
        // The port is in network byte order: without ntohs a little-endian machine would read
        // 49152 (0xC000) as 192 (0x00C0).
        port_ = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                                    : reinterpret_cast<sockaddr_in&>(address).sin_port);
        // Whole or not at all: the bridge and the tests read it while the phone comes up.
        obrisk::writeFileAtomically(home_ / "wifi-endpoint",
                                    std::to_string(::getpid()) + " " + std::to_string(port_) + "\n");
        std::cerr << "iphone network: listening on port " << port_ << std::endl;
    }

    // The advert goes first, so the phone is no longer announced when its port closes. Linked
    // computers are cut off too, not just those still proving themselves.
    void down() {
        stopAdvert();
        for (Peer& peer : peers_) {
            ::close(peer.socket);
        }
        peers_.clear();
        // The endpoint file is removed only by a process that was listening; one whose up never
        // succeeded leaves it alone.
        if (listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
            // Chooses the overload that does not throw: down also runs in the destructor, where an
            // exception would end the process.
            std::error_code ignored;
            std::filesystem::remove(home_ / "wifi-endpoint", ignored);
            std::cerr << "iphone network: Wi-Fi off" << std::endl;
        }
    }

    // The advert runs as avahi-publish, started again whenever it ended (no daemon yet, a daemon
    // that restarted), at most once a second.
    void keepAdvertising() {
        // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended. That
        // call also reaps it, so no zombie stays behind, and -1 allows a new start.
        if (publisher_ > 0 && ::waitpid(publisher_, nullptr, WNOHANG) == publisher_) {
            publisher_ = -1;
        }
        const auto now = std::chrono::steady_clock::now();
        if (listener_ < 0 || publisher_ > 0 || now < nextPublish_) {
            return;
        }
        // Set before anything can fail, so a missing identity or a failed start also waits out the
        // second.
        nextPublish_ = now + std::chrono::seconds(1);
        const auto record = TestbedIPhoneRecord::load(home_);
        const auto identity = TestbedIPhoneWifi::identity(home_);
        if (!record || !identity) {
            return;
        }
        const auto tag = AuthTag::compute(identity->irk, identity->identifier);
        std::vector<std::string> arguments = {"avahi-publish",
                                              "-s",
                                              record->name,
                                              "_remotepairing._tcp",
                                              std::to_string(port_),
                                              "identifier=" + identity->identifier,
                                              "authTag=" + text::base64(tag)};
        // These pointers lead into the strings of arguments, which must stay unchanged until
        // posix_spawnp has returned. The null pointer at the end marks where the list stops.
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // It says the same each second while no daemon answers; the phone says once what it does.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // Must follow the open above: stderr becomes a copy of what stdout is by then, /dev/null.
        posix_spawn_file_actions_adddup2(&quiet, STDOUT_FILENO, STDERR_FILENO);
        pid_t child = -1;
        // Returns an error number rather than setting errno. On failure publisher_ stays -1 and a
        // later turn tries again.
        if (::posix_spawnp(&child, "avahi-publish", &quiet, nullptr, argv.data(), environ) == 0) {
            publisher_ = child;
            if (!announced_) {
                std::cerr << "iphone network: advertising " << record->name << std::endl;
                announced_ = true;
            }
        }
        posix_spawn_file_actions_destroy(&quiet);
    }

    void stopAdvert() {
        // The test is essential: kill with -1 would signal every process this user may signal. The
        // wait then blocks until the child is gone.
        if (publisher_ > 0) {
            ::kill(publisher_, SIGTERM);
            ::waitpid(publisher_, nullptr, 0);
            publisher_ = -1;
        }
    }

    void serve(std::chrono::milliseconds wait) {
        // Done before the poll list is built, so no descriptor closed here ends up in it.
        dropUnproved();
        std::vector<pollfd> entries;
        if (listener_ >= 0) {
            entries.push_back({listener_, POLLIN, 0});
        }
        for (const Peer& peer : peers_) {
            entries.push_back({peer.socket, POLLIN, 0});
        }
        // With the Wi-Fi off there is nothing to poll; the sleep keeps the loop in run from
        // spinning.
        if (entries.empty()) {
            std::this_thread::sleep_for(wait);
            return;
        }
        // Zero is a time-out and -1 mostly a signal. Either way control goes back to run, which
        // checks stopRequested.
        if (::poll(entries.data(), entries.size(), static_cast<int>(wait.count())) <= 0) {
            return;
        }
        std::size_t at = 0;
        if (listener_ >= 0) {
            // The listener, when open, is the first entry. The increment happens whether or not it
            // is ready, so the loop below starts at the first peer.
            if (entries[at++].revents & POLLIN) {
                const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                // Accepting and then closing takes the connection off the queue. Left there, it
                // would make poll return at once on each turn.
                if (socket >= 0 && peers_.size() >= maxPeers) {
                    ::close(socket);
                } else if (socket >= 0) {
                    peers_.push_back(Peer{.socket = socket});
                }
            }
        }
        // Held by descriptor, since the push_back above may move peers_ and the erase below shifts
        // it. Nothing is accepted in between, so a number closed in that loop cannot come back as
        // another peer.
        std::vector<int> readable;
        for (; at < entries.size(); ++at) {
            // Hang-ups and errors count as well as data; recv then reports them and the peer is
            // dropped.
            if (entries[at].revents != 0) {
                readable.push_back(entries[at].fd);
            }
        }
        for (int socket : readable) {
            const auto peer =
                std::find_if(peers_.begin(), peers_.end(), [&](const Peer& p) { return p.socket == socket; });
            if (peer != peers_.end() && !read(*peer)) {
                ::close(peer->socket);
                peers_.erase(peer);
            }
        }
    }

    void dropUnproved() {
        const auto now = std::chrono::steady_clock::now();
        // Closing inside the predicate works because erase_if asks once about each peer. As this
        // runs once a turn, a silent computer goes after 3 to about 3.2 seconds.
        std::erase_if(peers_, [&](const Peer& peer) {
            if (peer.stage == Peer::Stage::linked || now - peer.connected < exchangeLimit) {
                return false;
            }
            ::close(peer.socket);
            return true;
        });
    }

    // False when the peer is done with: it closed, broke the exchange or failed its proof.
    bool read(Peer& peer) {
        char buffer[1024];
        // One recv for each ready event, so it does not wait for more; what is left over makes
        // poll report the socket again.
        const ssize_t got = ::recv(peer.socket, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return got < 0 && errno == EINTR;
        }
        // Bytes on a linked connection are read and thrown away, which still lets recv notice when
        // the computer closes it.
        if (peer.stage == Peer::Stage::linked) {
            return true; // the link carries nothing more
        }
        peer.buffer.append(buffer, static_cast<std::size_t>(got));
        std::size_t end = 0;
        // TCP keeps no line borders: one recv may bring half a line or several. An unfinished tail
        // stays in the buffer for the next call.
        while ((end = peer.buffer.find('\n')) != std::string::npos) {
            const std::string line = peer.buffer.substr(0, end);
            peer.buffer.erase(0, end + 1);
            if (!answer(peer, line)) {
                sendAll(peer.socket, "DENIED\n");
                return false;
            }
        }
        // Only the unfinished tail is measured: 511 characters may wait for more, 512 end the
        // connection, without a DENIED.
        return peer.buffer.size() < longestLine;
    }

    bool answer(Peer& peer, const std::string& line) {
        const auto parts = words(line);
        if (peer.stage == Peer::Stage::hello) {
            if (parts.size() != 3 || parts[0] != "HELLO") {
                return false;
            }
            const auto nonce = text::fromHex(parts[2]);
            if (!nonce || nonce->size() != nonceSize) {
                return false;
            }
            // Read from the file at each HELLO, so a pairing made while this process runs counts
            // at once.
            for (const Bytes& record : TestbedIPhoneWifi::pairings(home_)) {
                if (sameText(pairingID(record), parts[1])) {
                    peer.record = record;
                }
            }
            if (peer.record.empty()) {
                return false;
            }
            peer.computerNonce = *nonce;
            peer.phoneNonce = randomBytes(nonceSize);
            peer.stage = Peer::Stage::proof;
            // The phone proves itself in the same line as its challenge, so the computer can check
            // it before giving a proof of its own.
            return sendAll(peer.socket, "CHALLENGE " + text::hex(peer.phoneNonce) + " " +
                                            proof(peer.record, "phone", peer.computerNonce, peer.phoneNonce) +
                                            "\n");
        }
        // The nonces are in the opposite order to the CHALLENGE proof, phone's first. proveTo
        // builds it the same way; changing one side alone would end each exchange in DENIED.
        if (parts.size() != 2 || parts[0] != "PROOF" ||
            !sameText(parts[1], proof(peer.record, "computer", peer.phoneNonce, peer.computerNonce))) {
            return false;
        }
        peer.stage = Peer::Stage::linked;
        return sendAll(peer.socket, "OK\n");
    }

    std::filesystem::path home_;
    // -1 means not listening; run, down, serve and keepAdvertising all go by it.
    int listener_ = -1;
    std::uint16_t port_ = 0;
    pid_t publisher_ = -1;
    bool announced_ = false;
    // Starts at the clock's epoch, so the first advert is not held back.
    std::chrono::steady_clock::time_point nextPublish_{};
    std::vector<Peer> peers_;
};

} // namespace testbedIPhoneWifiDetail

std::optional<TestbedIPhoneWifi::Identity> TestbedIPhoneWifi::identity(const std::filesystem::path& home) {
    namespace detail = testbedIPhoneWifiDetail;
    const auto file = home / "wifi-identity.json";
    try {
        const JSONValue object = JSONValue::parse(detail::readAll(file));
        auto irk = text::fromHex(detail::text(object, "irk"));
        Identity found{.irk = irk.value_or(Bytes{}),
                       .identifier = detail::text(object, "identifier"),
                       .hostName = detail::text(object, "hostName")};
        // A damaged or incomplete file is not an error: control falls through and a new identity
        // replaces it, with another key and identifier than earlier pairings were told.
        if (found.irk.size() == 16 && !found.identifier.empty() && !found.hostName.empty()) {
            return found;
        }
    } catch (const JSONParseError&) { }
    const auto record = TestbedIPhoneRecord::load(home);
    if (!record) {
        return std::nullopt;
    }
    // "Testbed iPhone" becomes "Testbed-iPhone.local".
    std::string host = record->name;
    std::replace(host.begin(), host.end(), ' ', '-');
    const Identity made{.irk = detail::randomBytes(16),
                        .identifier = text::hex(detail::randomBytes(8)),
                        .hostName = host + ".local"};
    // Written beside and renamed, so a reader never sees half an identity.
    const auto partial = home / ("wifi-identity.json." + text::hex(detail::randomBytes(4)));
    {
        std::ofstream out(partial);
        out << JSONValue::object({{"irk", text::hex(made.irk)},
                                  {"identifier", made.identifier},
                                  {"hostName", made.hostName}})
                   .encoded()
            << "\n";
        if (!out) {
            return std::nullopt;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, file, error);
    if (error) {
        return std::nullopt;
    }
    return identity(home); // a racing first use keeps whichever identity landed last
}

bool TestbedIPhoneWifi::wifiOn(const std::filesystem::path& home) {
    std::error_code error;
    // An error while looking gives false from exists, so a folder that cannot be examined counts
    // as Wi-Fi on; run also asks that the record loads.
    return !std::filesystem::exists(home / "wifi-off", error);
}

std::vector<TestbedIPhoneWifi::Bytes> TestbedIPhoneWifi::pairings(const std::filesystem::path& home) {
    std::vector<Bytes> out;
    std::ifstream in(home / "wifi-pairings");
    std::string line;
    while (std::getline(in, line)) {
        // Lines that are not hexadecimal are skipped. Empty records must not get through, since
        // answer takes an empty record to mean no match. A missing file gives an empty list.
        if (auto bytes = text::fromHex(text::trim(line, text::blanks)); bytes && !bytes->empty()) {
            out.push_back(std::move(*bytes));
        }
    }
    return out;
}

std::optional<std::uint16_t> TestbedIPhoneWifi::listening(const std::filesystem::path& home) {
    std::istringstream in(testbedIPhoneWifiDetail::readAll(home / "wifi-endpoint"));
    long pid = 0;
    unsigned port = 0;
    // Signal 0 only asks whether the process exists, and a refusal (EPERM) means that it does, so
    // ESRCH alone counts as gone. This discards a file left by a process that ended without down.
    // Zero and negative pids are refused first because kill takes them as process groups.
    if (!(in >> pid >> port) || pid <= 0 || port == 0 || port > 65535 ||
        (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

// Gives 2 when the phone is absent, not ready or cannot store the pairing, 3 when its person
// declines, and 0 on success. No pairing is stored before trust is given.
int TestbedIPhoneWifi::pair(const std::filesystem::path& home, const std::string& udid) {
    const auto record = TestbedIPhoneRecord::load(home);
    if (!record || record->udid != udid) {
        std::cerr << "iphone bridge: no iPhone with UDID " << udid << std::endl;
        return 2;
    }
    if (TestbedIPhoneRecord::unplugged(home)) {
        std::cerr << "iphone bridge: connect the iPhone with its cable first" << std::endl;
        return 2;
    }
    if (TestbedIPhoneRecord::developerModeOff(home)) {
        std::cerr << "iphone bridge: turn on Developer Mode on the iPhone" << std::endl;
        return 2;
    }
    // Goes to stdout ahead of the JSON, so a reader must take the last line and not the whole
    // output.
    std::cout << "iphone bridge: asking " << record->name << " to pair for Wi-Fi" << std::endl;
    const char* waitText = std::getenv("OBRISK_TESTBED_IPHONE_TRUST_MS");
    // Text that is not a number gives 0 from atoi, so no wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(waitText ? std::atoi(waitText) : 300));
    const char* trust = std::getenv("OBRISK_TESTBED_IPHONE_TRUST");
    if (trust != nullptr && std::string_view(trust) == "decline") {
        std::cerr << "iphone bridge: pairing rejected: the person did not trust this computer" << std::endl;
        return 3;
    }
    const auto phone = identity(home);
    if (!phone) {
        std::cerr << "iphone bridge: the iPhone could not keep the pairing" << std::endl;
        return 2;
    }
    const Bytes pairing = testbedIPhoneWifiDetail::randomBytes(48);
    {
        // Appends, so earlier pairings stay valid. Leaving the block closes the file before the
        // record is printed, and the running phone can find it by the time the computer connects.
        std::ofstream out(home / "wifi-pairings", std::ios::app);
        out << text::hex(pairing) << "\n";
        if (!out) {
            std::cerr << "iphone bridge: the iPhone could not keep the pairing" << std::endl;
            return 2;
        }
    }
    std::cout << JSONValue::object({{"identifier", phone->identifier},
                                    {"name", phone->hostName},
                                    {"record", text::hex(pairing)},
                                    {"irk", text::hex(phone->irk)}})
                     .encoded()
              << std::endl;
    return 0;
}

bool TestbedIPhoneWifi::proveTo(int socket, const Bytes& record, std::string& error) {
    namespace detail = testbedIPhoneWifiDetail;
    using namespace std::chrono_literals;
    const Bytes ours = detail::randomBytes(detail::nonceSize);
    if (!sendAll(socket, "HELLO " + detail::pairingID(record) + " " + text::hex(ours) + "\n")) {
        error = "the iPhone closed the connection";
        return false;
    }
    const auto challenge = detail::readLine(socket, 5s);
    const auto parts = challenge ? detail::words(*challenge) : std::vector<std::string>{};
    const auto theirs = parts.size() == 3 ? text::fromHex(parts[1]) : std::nullopt;
    // The order of the tests matters: the count comes before any index, and theirs is checked
    // before it is used. A phone that does not know the record answers DENIED, one word, and so
    // ends here as well.
    if (parts.size() != 3 || parts[0] != "CHALLENGE" || !theirs || theirs->size() != detail::nonceSize ||
        !detail::sameText(parts[2], detail::proof(record, "phone", ours, *theirs))) {
        error = "the iPhone did not prove its pairing";
        return false;
    }
    if (!sendAll(socket, "PROOF " + detail::proof(record, "computer", *theirs, ours) + "\n")) {
        error = "the iPhone closed the connection";
        return false;
    }
    const auto answer = detail::readLine(socket, 5s);
    // An empty optional differs from any string, so a time-out, a close and DENIED all land here.
    if (answer != "OK") {
        error = "the iPhone refused this computer's pairing";
        return false;
    }
    return true;
}

int TestbedIPhoneWifi::connectTo(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, ::freeaddrinfo);
    const int socket = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) {
        return -1;
    }
    // An address nobody answers at fails within the limit, not the system's minutes.
    int failure = 0;
    socklen_t length = sizeof failure;
    pollfd entry{socket, POLLOUT, 0};
    // On a non-blocking socket EINPROGRESS is the normal answer. poll reports the socket writable
    // after a failed attempt too, so SO_ERROR has to tell whether it connected.
    if (::connect(socket, found->ai_addr, found->ai_addrlen) != 0 &&
        (errno != EINPROGRESS || ::poll(&entry, 1, 5000) != 1 ||
         ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0)) {
        ::close(socket);
        return -1;
    }
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) & ~O_NONBLOCK);
    // Back in blocking mode, as readLine expects. The caller owns the descriptor and must close
    // it.
    return socket;
}

int TestbedIPhoneWifi::runNetworkSide(const std::filesystem::path& home) {
    testbedIPhoneWifiDetail::NetworkSide side(home);
    return side.run();
}

} // namespace obrisk::testbed
