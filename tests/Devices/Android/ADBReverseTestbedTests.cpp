// The reverse of the device's port 8989 through the real debug bridge on the testbed Android
// device: a person's own reverse of that port gives way to the relay's and comes back at removal,
// and meanwhile a connection to the device's port reaches the relay. The device's port 8989 is its
// own: this machine's port 8989 is never taken.

#include "AdbdHarness.h"
#include "AdbdRunner.h"
#include "Devices/Android/Network/ADBReverse.h"
#include "Runtime/Executors.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace obrisk::testbed {
namespace {

// A listening loopback socket on a port the system chose.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    Listener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
};

// Whether a connection to the device's port 8989, made through a forward of the bridge, is accepted
// by `listener`.
bool reaches(const AdbdHarness& device, const Listener& listener) {
    auto forwarded = device.adb({"-s", device.token(), "forward", "tcp:0", "tcp:8989"});
    const int port = std::atoi(forwarded.out.c_str());
    if (forwarded.status != 0 || port <= 0) {
        return false;
    }
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (connected) {
        ::write(client, "x", 1); // the bridge opens the device's end when the first bytes arrive
        pollfd waiting{listener.fd, POLLIN, 0};
        connected = ::poll(&waiting, 1, 10'000) == 1;
        if (connected) {
            ::close(::accept(listener.fd, nullptr, nullptr));
        }
    }
    ::close(client);
    device.adb({"-s", device.token(), "forward", "--remove", "tcp:" + std::to_string(port)});
    return connected;
}

TEST(ADBReverseTestbed, APersonsOwnReverseComesBackAfterTheRelays) {
    AdbdHarness device{"TBREV" + std::to_string(::getpid())};
    ExecutorPool pool{2};
    const ADBReverse::Runner adb = adbdRunner(device);
    Listener own;
    Listener relay;
    ASSERT_EQ(
        device.adb({"-s", device.token(), "reverse", "tcp:8989", "tcp:" + std::to_string(own.port)}).status,
        0);

    ADBReverse reverse(pool.executor(), device.token(), adb);
    reverse.callSync(reverse.install(relay.port));
    EXPECT_EQ(reverse.previous(), own.port);
    EXPECT_TRUE(reaches(device, relay));

    reverse.callSync(reverse.remove());
    const auto listing = device.adb({"-s", device.token(), "reverse", "--list"}).out;
    EXPECT_EQ(ADBReverse::parseBridgeTarget(listing), own.port) << listing;
    EXPECT_TRUE(reaches(device, own));

    // A sweep leaves a person's reverse alone.
    ADBReverse sweep(pool.executor(), device.token(), adb);
    sweep.callSync(sweep.sweepLeftover());
    EXPECT_EQ(ADBReverse::parseBridgeTarget(device.adb({"-s", device.token(), "reverse", "--list"}).out),
              own.port);
    device.adb({"-s", device.token(), "reverse", "--remove-all"});
}

} // namespace
} // namespace obrisk::testbed
