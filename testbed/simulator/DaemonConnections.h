#pragma once

// The device's connections: the listener on its socket (only the device's own user drives it), the
// inbox that reads what comes, and what waits to be written to each. A message is handed on with
// the time it reached the device (the piece that held its last byte).

#include "DaemonInbox.h"
#include "Platform/Simulator/TestbedWire.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <poll.h>

namespace obrisk::testbed {

struct DaemonConnection {
    int fd = -1;
    std::vector<std::uint8_t> in;
    // When the bytes of `in` came: each entry covers the bytes up to its end offset.
    std::vector<std::pair<std::size_t, DaemonInbox::Clock::time_point>> arrivals;
    std::vector<std::uint8_t> out;
    bool subscribed = false;
    bool broken = false;
};

class DaemonConnections {
public:
    using Clock = DaemonInbox::Clock;
    // One message of a connection, and when it arrived.
    using Handle = std::function<void(DaemonConnection& connection, TestbedFrameKind kind,
                                      std::span<const std::uint8_t> payload, Clock::time_point arrived)>;

    // The inbox's thread starts: make this after blocking the signals the daemon reads.
    explicit DaemonConnections(Handle handle);
    // Every connection closes, and the socket goes.
    ~DaemonConnections();
    DaemonConnections(const DaemonConnections&) = delete;
    DaemonConnections& operator=(const DaemonConnections&) = delete;

    void listen(const std::filesystem::path& socket);
    int listenFD() const { return listenFd_; }
    int readyFD() const { return inbox_->readyFD(); }
    // The connections with something to write, to wait on.
    void waitFor(std::vector<pollfd>& polled) const;

    void accept();
    // Handles what came on each connection; the time it was taken, up to which input has been read.
    Clock::time_point read();
    // Writes what waits, and closes the connections that broke.
    void write();
    // A frame's message to every connection that follows the screen (and keeps up).
    void broadcast(const std::vector<std::uint8_t>& frame);
    // Sends what is still queued (the shutdown call's answer among it), waiting for each.
    void flush();

    static void reply(DaemonConnection& connection, TestbedFrameKind kind,
                      const std::vector<std::uint8_t>& payload);

private:
    void readFrom(DaemonConnection& connection, DaemonInbox::Arrivals arrivals);
    void writeTo(DaemonConnection& connection);

    std::unique_ptr<DaemonInbox> inbox_;
    Handle handle_;
    int listenFd_ = -1;
    std::filesystem::path socket_;
    std::map<int, DaemonConnection> connections_;
};

} // namespace obrisk::testbed
