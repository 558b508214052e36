#pragma once

// The device's reverse forwards: a listener on this machine's loopback port (the device's "tcp:N")
// whose connections the device opens to the host's end through the connection that asked. An app on
// the device that connects to that port of the device reaches the host.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace obrisk::testbed {

class AdbStream;

class AdbReverses {
public:
    AdbReverses() = default;
    AdbReverses(const AdbReverses&) = delete;
    AdbReverses& operator=(const AdbReverses&) = delete;
    // Every rule ends with the device.
    ~AdbReverses();

    // reverse:forward[:norebind]:<tcp:N>;<host end>, reverse:killforward:<tcp:N>,
    // reverse:killforward-all, reverse:list-forward. Answers as the device's bridge does: OKAY (and
    // the port chosen for tcp:0), the listing as a length-prefixed text, or FAIL with a
    // length-prefixed reason.
    void serve(AdbStream& stream, std::string request);
    // The loopback port where the device's `devicePort` is reached: a reverse's own listening port,
    // else the same number.
    int hostPortOf(int devicePort);
    // The loopback port of the reverse of `devicePort`; nothing while the device has none, when an
    // app's connection to that port of the device is refused.
    std::optional<int> reversedPort(int devicePort);

private:
    struct Reverse {
        std::string remote;
        int listenFd = -1;
        std::uint16_t port = 0;
        std::thread accepter;
    };
    static void end(const std::shared_ptr<Reverse>& reverse);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Reverse>> reverses_; // "tcp:N" -> rule
};

} // namespace obrisk::testbed
