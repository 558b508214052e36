#include "App/Status/LiveMetrics.h"
#include "App/Status/NettopFeed.h"

#include "BoundedWait.h"
#include "MainLoop.h"
#include "SpawnedChild.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

const std::string helper = std::string(OBRISK_BIN_DIR) + "/netbytes";

// This process's children running the helper, from /proc.
int helpersRunning() {
    int running = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.find("(netbytes)") == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        running += parent == ::getpid() && state != 'Z' ? 1 : 0;
    }
    return running;
}

// A socket listening on a free loopback port, with its address.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    Listener() {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 1);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    }
    ~Listener() { ::close(fd); }
    int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

// A connected loopback pair in this process.
struct Pair {
    Listener listener;
    int client = -1;
    int server = -1;
    Pair() {
        sockaddr_in address = listener.address;
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        server = listener.accept();
    }
    ~Pair() {
        ::close(client);
        ::close(server);
    }
    void exchange() {
        char bytes[1000] = {};
        EXPECT_EQ(::write(client, bytes, sizeof bytes), 1000);
        EXPECT_EQ(::read(server, bytes, sizeof bytes), 1000);
    }
};

TEST(NettopFeed, KeepsTheHelpersNewestSampleAndStopsItWhenLetGo) {
    Pair pair;
    NettopFeed feed(helper, {"--interval-ms", "20"});
    std::unique_ptr<NetworkStream> stream = feed.samples();
    EXPECT_EQ(helpersRunning(), 1);
    EXPECT_TRUE(testing::eventually([&] {
        pair.exchange();
        std::optional<NetworkSamples::Arrival> newest = stream->latest();
        return newest && NettopParser::total(*newest->block, {::getpid()}).bytesIn >= 1000;
    })) << "this process's traffic reaches the stream through the terminal";
    EXPECT_FALSE(stream->ended());

    stream.reset();
    EXPECT_TRUE(testing::eventually([] { return helpersRunning() == 0; })) << "the helper is stopped";
}

TEST(NettopFeed, EndsWithTheHelperOrAtOnceWithoutOne) {
    NettopFeed finite(helper, {"--samples", "4", "--interval-ms", "10"});
    std::unique_ptr<NetworkStream> stream = finite.samples();
    EXPECT_TRUE(testing::eventually([&] { return stream->ended(); }));
    EXPECT_TRUE(stream->latest()) << "samples before the end stay readable";

    NettopFeed missing(helper + "-missing");
    stream = missing.samples();
    EXPECT_TRUE(stream->ended());
    EXPECT_FALSE(stream->latest());

    NettopFeed refusing(helper, {"--no-such-option"});
    stream = refusing.samples();
    EXPECT_TRUE(testing::eventually([&] { return stream->ended(); }));
    EXPECT_FALSE(stream->latest());
}

TEST(NettopFeed, GivesTheLiveMetricsTheRatesOfADevicesDownload) {
    // A device's one process downloads about 2 MB a second from this process for five seconds.
    Listener listener;
    constexpr std::size_t chunk = 100000;
    constexpr int chunks = 100;
    std::thread server([&] {
        int fd = listener.accept();
        const std::string bytes(chunk, 'x');
        for (int sent = 0; sent < chunks && fd >= 0; ++sent) {
            if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        ::close(fd);
    });
    testing::SpawnedChild downloader(std::string(OBRISK_BIN_DIR) + "/../tests/netbytes_traffic_peer",
                                     {"receive", std::to_string(ntohs(listener.address.sin_port)),
                                      std::to_string(chunk * chunks), "none"});
    const std::int32_t device = downloader.pid();

    LiveMetrics metrics(
        Clock::live(),
        [device] {
            return std::make_shared<HostSampler>(HostProcesses{
                .runtime = [device](DeviceKind,
                                    const std::string&) { return std::set<std::int32_t>{device}; },
                .counters =
                    [](std::int32_t) {
                        return std::optional(ProcessCounters{1, 0, 0, 1 << 20});
                    },
            });
        },
        std::make_shared<NettopFeed>(helper));
    std::stop_source caller;
    testing::MainLoop main;
    boost::asio::co_spawn(main.io, metrics.run(DeviceKind::simulator, "UDID", 250ms, caller.get_token()),
                          boost::asio::detached);
    std::optional<double> rate;
    EXPECT_TRUE(testing::eventually([&] {
        const MetricsHistory history = metrics.historyOf(DeviceKind::simulator, "UDID");
        rate = history.points.empty() ? std::nullopt : history.points.back().bytesInPerSecond;
        return rate && *rate > 500000;
    })) << "last rate: "
        << rate.value_or(-1);
    EXPECT_LT(rate.value_or(0), 6000000) << "a second's bytes, not the whole download's";
    caller.request_stop();
    server.join();
    downloader.wait();
    EXPECT_TRUE(testing::eventually([] { return helpersRunning() == 0; }))
        << "the loop's end stops the helper";
}

} // namespace
} // namespace obrisk
