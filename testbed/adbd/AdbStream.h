#pragma once

// The device's end of the debug bridge's transport: one connection from the host's bridge server,
// read on its own thread, and the streams multiplexed on it, each the device's end of one service the
// host opened (or that the device opened to the host's end of a reverse forward).

#include "AdbWire.h"
#include "AdbWorkers.h"
#include "Runtime/SocketSend.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk::testbed {

class AdbConnection;

// One stream of a connection: the device's end of a service the host opened.
class AdbStream {
public:
    AdbStream(std::shared_ptr<AdbConnection> connection, std::uint32_t localID, std::uint32_t remoteID);

    // Tells the host the service is open.
    void accept();
    // Sends bytes, one packet at a time, each after the host acknowledged the last (a stream this
    // device opened waits for the host's answer first); false once closed.
    bool write(std::string_view data);
    // The next bytes from the host; nothing once the host closed the stream.
    std::optional<std::string> read();
    // Closes the device's end (once).
    void close();
    bool closed() const;

    // From the connection's reader; the first answer to a stream this device opened names the
    // host's end.
    void acknowledged(std::uint32_t remoteID);
    void delivered(std::string data);
    void closedByHost();

    std::uint32_t localID() const { return localID_; }
    const std::shared_ptr<AdbConnection>& connection() const { return connection_; }

private:
    std::shared_ptr<AdbConnection> connection_;
    std::uint32_t localID_;
    mutable std::mutex mutex_;
    std::uint32_t remoteID_; // 0 until the host answers a stream this device opened
    std::condition_variable changed_;
    bool acknowledged_;
    bool refusable_; // opened by the host and not accepted yet
    bool closed_ = false;
    bool closeSent_ = false;
    std::deque<std::string> incoming_;
};

// One transport from the host's bridge server: packets in on its own thread, out under a lock.
class AdbConnection : public std::enable_shared_from_this<AdbConnection> {
public:
    // Serves a stream the host opened, on a thread of its own, under one of `workers`' tickets.
    using Serve = std::function<void(std::shared_ptr<AdbStream> stream, std::string service)>;

    // `banner` is what the device answers the host's connect with.
    AdbConnection(int fd, AdbWorkers& workers, std::function<std::string()> banner, Serve serve);
    ~AdbConnection();

    bool send(const AdbPacket& packet);
    std::uint32_t maxPayload() const { return maxPayload_; }
    void forget(std::uint32_t localID);
    // Opens a stream from this device to the host's `service`; the host answers it or closes it.
    std::shared_ptr<AdbStream> open(const std::string& service);
    // Reads packets until the host goes; then every stream ends.
    void run();

private:
    void handle(AdbPacket packet);
    std::shared_ptr<AdbStream> find(std::uint32_t id);

    int fd_;
    AdbWorkers& workers_;
    std::function<std::string()> banner_;
    Serve serve_;
    std::mutex writeMutex_;
    std::mutex streamsMutex_;
    std::map<std::uint32_t, std::shared_ptr<AdbStream>> streams_;
    std::uint32_t nextID_ = 1;
    std::uint32_t maxPayload_ = AdbPacket::maxPayload;
};

// Reads exactly `count` bytes of a socket into `into`; false when it ends first.
bool adbdReadExactly(int fd, std::string& into, std::size_t count);
// Carries bytes both ways between a stream and a socket until either side ends; closes the socket.
void adbdBridge(AdbStream& stream, int fd);

} // namespace obrisk::testbed
