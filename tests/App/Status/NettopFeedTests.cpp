#include "App/Status/NettopFeed.h"

#include "BoundedWait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

const std::string helper = OBRISK_BIN_DIR "/netbytes";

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

// A connected loopback pair in this process.
struct Pair {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int client = -1;
    int server = -1;
    Pair() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~Pair() {
        ::close(client);
        ::close(server);
        ::close(listener);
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

} // namespace
} // namespace obrisk
