#include "App/Status/NettopParser.h"

#include "BoundedWait.h"
#include "ChildOutput.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::SpawnedChild;

const std::string helper = std::string(OBRISK_BIN_DIR) + "/netbytes";
const std::string peer = std::string(OBRISK_BIN_DIR) + "/../tests/netbytes_traffic_peer";

// The helper sampling every `interval`, its output read and parsed as the feed does.
class HelperRun {
public:
    explicit HelperRun(std::chrono::milliseconds interval)
        : child_(helper, {"--interval-ms", std::to_string(interval.count())}, {.output = true}) {
        EXPECT_TRUE(testing::readUntil(child_.output(), text_, ",bytes_in", 10s)) << "no first sample";
        parse(text_);
    }

    // Reads what comes for `span`; false when the output ended.
    bool readFor(std::chrono::milliseconds span) {
        return readWhile([] { return true; }, span);
    }
    // Reads until a whole sample was taken after this call (what was written before it is read
    // first; the sample under way may have begun before, the one after it cannot have), up to 30 s.
    bool sampledFromNow() {
        if (!readWhile([] { return true; }, 0ms)) {
            return false;
        }
        const std::size_t now = blocks_.size();
        return readWhile([&] { return blocks_.size() < now + 2; }, 30s) && blocks_.size() >= now + 2;
    }

    NetworkBytes sum(pid_t pid) const {
        NetworkBytes total;
        for (const NetworkBlock& block : blocks_) {
            NetworkBytes one = NettopParser::total(block, {pid});
            total.bytesIn += one.bytesIn;
            total.bytesOut += one.bytesOut;
        }
        return total;
    }
    std::size_t blocks() const { return blocks_.size(); }
    const std::string& text() const { return text_; }
    SpawnedChild& child() { return child_; }

private:
    // Reads what comes while `more` holds, for `span` at most (what is already there when `span` is
    // zero); false when the output ended.
    bool readWhile(const std::function<bool()>& more, std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (more()) {
            const auto left =
                std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           end - std::chrono::steady_clock::now()));
            pollfd ready{child_.output(), POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                if (left.count() == 0) {
                    return true;
                }
                continue;
            }
            char buffer[65536];
            ssize_t got = ::read(child_.output(), buffer, sizeof buffer);
            if (got <= 0) {
                return false;
            }
            std::string_view piece(buffer, static_cast<std::size_t>(got));
            text_.append(piece);
            parse(piece);
        }
        return true;
    }
    void parse(std::string_view piece) {
        for (NetworkBlock& block : parser_.feed(piece)) {
            blocks_.push_back(std::move(block));
        }
    }

    SpawnedChild child_;
    std::string text_;
    NettopParser parser_;
    std::vector<NetworkBlock> blocks_;
};

// A loopback server in this process: every connection gets `bytes`, reads until its peer closes it,
// and is closed itself only when the server goes.
class Server {
public:
    explicit Server(std::size_t bytes) : bytes_(bytes) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 64), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Server() {
        closing_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    void serve() {
        std::vector<std::thread> connections;
        for (;;) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                break;
            }
            connections.emplace_back([this, fd] {
                std::string block(65536, 'x');
                for (std::size_t left = bytes_; left > 0;) {
                    ssize_t sent = ::send(fd, block.data(), std::min(left, block.size()), MSG_NOSIGNAL);
                    if (sent <= 0) {
                        break;
                    }
                    left -= static_cast<std::size_t>(sent);
                }
                char sink[256];
                while (::read(fd, sink, sizeof sink) > 0) { }
                while (!closing_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                ::close(fd);
            });
        }
        for (std::thread& connection : connections) {
            connection.join();
        }
    }

    std::size_t bytes_;
    std::atomic<bool> closing_ = false;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(Netbytes, CountsEachSideOfLoopbackTrafficOfAKnownSize) {
    constexpr std::size_t size = 4 << 20;
    Server server(size);
    HelperRun run(50ms);
    SpawnedChild receiver(peer, {"receive", std::to_string(server.port()), std::to_string(size), "input"},
                          {.input = true, .output = true});
    std::string said;
    ASSERT_TRUE(testing::readUntil(receiver.output(), said, "done", 30s)) << said;
    ASSERT_TRUE(run.sampledFromNow()) << "no sample after the transfer";
    receiver.closeInput();
    ASSERT_EQ(receiver.wait(), 0);
    ASSERT_TRUE(run.readFor(300ms)) << "the helper goes on after the receiver has gone";

    // Payload bytes exactly, as long as the connection lived through a sample after the transfer.
    const NetworkBytes received = run.sum(receiver.pid());
    EXPECT_EQ(received.bytesIn, size);
    EXPECT_LT(received.bytesOut, 1024u);
    const NetworkBytes sent = run.sum(::getpid());
    EXPECT_EQ(sent.bytesOut, size) << "acknowledged by the receiver";
    EXPECT_LT(sent.bytesIn, 1024u);
}

TEST(Netbytes, APrivateNetworkNamespaceCountsItsInterfaces) {
    // Unprivileged users need a user namespace to make a network namespace.
    std::vector<std::string> unshare = {::geteuid() == 0 ? "-n" : "-rn"};
    if (testing::runChild("/usr/bin/unshare", {unshare[0], "true"}).status != 0) {
        GTEST_SKIP() << "this machine lets this user make no network namespace (unshare " << unshare[0]
                     << " failed): a private namespace cannot be tested here";
    }
    constexpr std::size_t size = 2 << 20;
    HelperRun run(50ms);
    SpawnedChild isolated("/usr/bin/unshare", {unshare[0], peer, "loopback", std::to_string(size), "input"},
                          {.input = true, .output = true});
    std::string said;
    ASSERT_TRUE(testing::readUntil(isolated.output(), said, "done", 30s)) << said;
    ASSERT_TRUE(run.sampledFromNow()) << "no sample after the transfer";
    isolated.closeInput();
    ASSERT_EQ(isolated.wait(), 0);
    ASSERT_TRUE(run.readFor(300ms));

    // Its own loopback carried the bytes both ways; frames count their headers too (5.6 % of them
    // once beside the whole sanitised suite, whose load cut the stream into smaller segments).
    const NetworkBytes counted = run.sum(isolated.pid());
    EXPECT_GE(counted.bytesIn, size);
    EXPECT_LE(counted.bytesIn, size + size / 10);
    EXPECT_GE(counted.bytesOut, size);
    EXPECT_LE(counted.bytesOut, size + size / 10);
}

TEST(Netbytes, ProcessesEndingWhileSampledLeaveTheOutputWhole) {
    Server server(8 << 20);
    HelperRun run(5ms);
    // Connections end while the helper samples: at least twenty, and on until it has taken more than ten
    // samples among them (a loaded machine slows its sampling far below one every 5 ms).
    const auto limit = std::chrono::steady_clock::now() + 60s;
    for (int round = 0; round < 20 || (run.blocks() <= 10 && std::chrono::steady_clock::now() < limit);
         ++round) {
        SpawnedChild quitter(peer, {"abort", std::to_string(server.port())});
        ASSERT_EQ(quitter.wait(), 0);
        ASSERT_TRUE(run.readFor(5ms)) << "the helper went on";
    }
    EXPECT_GT(run.blocks(), 10u);
    std::size_t start = 0;
    const std::string& text = run.text();
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        EXPECT_TRUE(line == ",bytes_in,bytes_out," || NettopParser::row(line)) << line;
        start = end + 1;
    }
}

TEST(Netbytes, TakesAsManySamplesAsAskedAndRefusesWhatItDoesNotKnow) {
    testing::ChildResult two = testing::runChild(helper, {"--samples", "2", "--interval-ms", "10"});
    EXPECT_EQ(two.status, 0) << two.err;
    std::size_t headers = 0;
    for (std::size_t at = two.out.find(",bytes_in,bytes_out,\n"); at != std::string::npos;
         at = two.out.find(",bytes_in,bytes_out,\n", at + 1)) {
        ++headers;
    }
    EXPECT_EQ(headers, 2u);

    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {"--interval-ms", "0"}, {"--interval-ms"}, {"--samples", "x"}, {"--verbose"}}) {
        testing::ChildResult refused = testing::runChild(helper, wrong);
        EXPECT_EQ(refused.status, 2) << wrong[0];
        EXPECT_NE(refused.err.find("usage: netbytes"), std::string::npos) << refused.err;
    }
}

} // namespace
} // namespace obrisk
