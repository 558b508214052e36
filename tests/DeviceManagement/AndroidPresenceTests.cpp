#include "DeviceManagement/AndroidPresence.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <stdexcept>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

struct PresenceRun {
    bool present = false;
    int runs = 0;
    Clock::Duration waited{};
};

// Runs isPresent on virtual time: each run of the list gives the next scripted output (the last
// one again when they run out; "!" fails the run).
PresenceRun presence(const std::string& serial, std::vector<std::string> outputs, const AdbRoutes& routes,
                     std::stop_source* cancel = nullptr) {
    VirtualClock clock;
    auto start = clock.now();
    PresenceRun result;
    AndroidPresence::DeviceList list = [&](Clock::Duration timeout) -> boost::asio::awaitable<std::string> {
        EXPECT_EQ(timeout, 3s);
        std::string output =
            outputs[std::min<std::size_t>(static_cast<std::size_t>(result.runs), outputs.size() - 1)];
        ++result.runs;
        if (output == "!") {
            throw std::runtime_error("adb exited 1");
        }
        co_return output;
    };
    std::stop_source never;
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(
        io, AndroidPresence::isPresent(serial, list, clock, routes, (cancel ? cancel : &never)->get_token()),
        boost::asio::use_future);
    for (int step = 0; future.wait_for(0s) != std::future_status::ready && step < 100; ++step) {
        io.restart();
        io.poll();
        if (future.wait_for(0s) == std::future_status::ready) {
            break;
        }
        if (cancel && result.runs == 2) {
            cancel->request_stop();
        } else {
            clock.advance(100ms);
        }
    }
    result.present = future.get();
    result.waited = clock.now() - start;
    return result;
}

TEST(AndroidPresence, GoneOnlyAfterTenAnsweredListsWithoutIt) {
    AdbRoutes routes;
    routes.set({"192.168.1.20:5555", AdbLink::wifi}, "R58N123ABC");
    const std::string header = "List of devices attached\n";
    struct Case {
        const char* what;
        std::vector<std::string> outputs;
        bool present;
        int runs;
        Clock::Duration waited;
    };
    const Case cases[] = {
        {"listed", {header + "R58N123ABC\tdevice\n"}, true, 1, 0s},
        {"listed in any state", {header + "R58N123ABC\toffline\n"}, true, 1, 0s},
        {"listed under a token it was routed through", {header + "192.168.1.20:5555\tdevice\n"}, true, 1, 0s},
        {"listed on the third run", {header, header, header + "R58N123ABC\tdevice\n"}, true, 3, 1s},
        {"never listed", {header + "  \n\r\nR58N123ABCD\tdevice\nOTHER R58N123ABC\n"}, false, 10, 4500ms},
        {"the bridge fails", {"!"}, true, 1, 0s},
        {"the bridge fails later", {header, "!"}, true, 2, 500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PresenceRun run = presence("R58N123ABC", c.outputs, routes);
        EXPECT_EQ(run.present, c.present);
        EXPECT_EQ(run.runs, c.runs);
        EXPECT_EQ(run.waited, c.waited);
    }
}

TEST(AndroidPresence, ACancelledPauseCountsAsPresent) {
    AdbRoutes routes;
    std::stop_source cancel;
    PresenceRun run = presence("R58N123ABC", {"List of devices attached\n"}, routes, &cancel);
    EXPECT_TRUE(run.present);
    EXPECT_EQ(run.runs, 2);
}

} // namespace
} // namespace obrisk
