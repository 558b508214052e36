#include "Platform/Net/SocketDeadline.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// A connected pair of loopback sockets on an io_context the test's thread runs.
struct SocketPair {
    asio::io_context io;
    tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
    tcp::socket client{io};
    tcp::socket server{io};

    SocketPair() {
        client.connect(acceptor.local_endpoint());
        server = acceptor.accept();
    }

    // Runs handlers until `done` holds, for at most half a minute.
    template <class Done>
    void runUntil(Done done) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < until) {
            io.run_one_for(100ms);
        }
    }
};

struct Read {
    boost::system::error_code error;
    std::size_t size = 0;
};

TEST(SocketDeadline, APassedLimitClosesTheSocketAndEndsThePendingReadAsATimeOut) {
    SocketPair pair;
    SocketDeadline deadline(pair.client);
    deadline.expiresAfter(20ms);
    std::array<char, 4> bytes{};
    std::optional<Read> read;
    pair.client.async_read_some(asio::buffer(bytes), [&](boost::system::error_code error, std::size_t size) {
        read = Read{deadline.outcome(error), size};
    });
    pair.runUntil([&] { return read.has_value(); });

    ASSERT_TRUE(read);
    EXPECT_EQ(read->error, boost::beast::error::timeout) << read->error.message();
    EXPECT_TRUE(deadline.expired());
    EXPECT_FALSE(pair.client.is_open());
    // An error the limit had no part in is left as it is.
    SocketPair other;
    SocketDeadline untouched(other.client);
    EXPECT_EQ(untouched.outcome(asio::error::connection_reset), asio::error::connection_reset);
    EXPECT_FALSE(untouched.outcome({}));
}

// A limit no longer armed when it would have passed ends nothing: the read waits for the peer, whose
// bytes come well after it.
TEST(SocketDeadline, ALimitDisarmedBeforeItPassesLeavesTheReadToThePeer) {
    const std::vector<std::pair<const char*, std::function<void(std::optional<SocketDeadline>&)>>> disarms = {
        {"expiresNever", [](std::optional<SocketDeadline>& deadline) { deadline->expiresNever(); }},
        {"a longer limit", [](std::optional<SocketDeadline>& deadline) { deadline->expiresAfter(1h); }},
        {"the deadline's end", [](std::optional<SocketDeadline>& deadline) { deadline.reset(); }},
    };
    for (const auto& [name, disarm] : disarms) {
        SCOPED_TRACE(name);
        SocketPair pair;
        std::optional<SocketDeadline> deadline;
        deadline.emplace(pair.client);
        deadline->expiresAfter(20ms);
        disarm(deadline);
        std::array<char, 4> bytes{};
        std::optional<Read> read;
        pair.client.async_read_some(asio::buffer(bytes),
                                    [&](boost::system::error_code error, std::size_t size) {
                                        read = Read{error, size};
                                    });
        asio::steady_timer later(pair.io, 200ms);
        later.async_wait(
            [&](boost::system::error_code) { asio::write(pair.server, asio::buffer("ping", 4)); });
        pair.runUntil([&] { return read.has_value(); });

        ASSERT_TRUE(read);
        EXPECT_FALSE(read->error) << read->error.message();
        EXPECT_EQ(std::string(bytes.data(), read->size), "ping");
        EXPECT_TRUE(pair.client.is_open());
        if (deadline) {
            EXPECT_FALSE(deadline->expired());
        }
    }
}

} // namespace
} // namespace obrisk
