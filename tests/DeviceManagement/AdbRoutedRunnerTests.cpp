// A build's installs and launches on a phone the bridge knows by another token: the bridge's
// "-s <serial>" runs on the serial's current route, with everything else of the request kept;
// other programs, and phones without a route, run as asked.

#include "DeviceManagement/AdbRoutedRunner.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

struct Recorded final : ProcessRunner {
    std::vector<ProcessRequest> requests;
    boost::asio::awaitable<ProcessOutput> run(ProcessRequest request, LineCallback,
                                              std::stop_token) override {
        requests.push_back(std::move(request));
        co_return ProcessOutput{"Success\n", "", 0};
    }
};

TEST(AdbRoutedRunner, RunsTheBridgeOnThePhonesCurrentTokenAndLeavesTheRestAsAsked) {
    AdbRoutes routes;
    routes.set({"127.0.0.1:5601", AdbLink::wifi}, "R58N123ABC");
    auto inner = std::make_shared<Recorded>();
    AdbRoutedRunner runner(inner, "/sdk/platform-tools/adb", routes);

    ProcessRequest install("/sdk/platform-tools/adb", {"-s", "R58N123ABC", "install", "-r", "/p/app.apk"}, 60,
                           1 << 20);
    install.currentDirectory = "/p";
    install.environment = std::map<std::string, std::string>{{"HOME", "/h"}};
    install.keepsStandardOutput = false;
    install.answersFailure = true;
    const std::vector<std::pair<ProcessRequest, std::vector<std::string>>> cases{
        {install, {"-s", "127.0.0.1:5601", "install", "-r", "/p/app.apk"}},
        {ProcessRequest("/sdk/platform-tools/adb", {"-s", "OTHER1", "shell", "true"}, 5, 1024),
         {"-s", "OTHER1", "shell", "true"}}, // no route: the serial as it is
        {ProcessRequest("/usr/bin/gradle", {"-s", "R58N123ABC"}, 5, 1024),
         {"-s", "R58N123ABC"}}, // not the bridge
    };
    boost::asio::io_context context;
    for (const auto& [request, arguments] : cases) {
        auto ran = boost::asio::co_spawn(context, runner.run(request), boost::asio::use_future);
        context.run();
        context.restart();
        EXPECT_EQ(ran.get().standardOutput, "Success\n");
        ASSERT_FALSE(inner->requests.empty());
        EXPECT_EQ(inner->requests.back().arguments(), arguments) << request.executable();
        EXPECT_EQ(inner->requests.back().executable(), request.executable());
    }
    const ProcessRequest& routed = inner->requests.front();
    EXPECT_EQ(routed.currentDirectory, "/p");
    EXPECT_EQ(routed.environment, install.environment);
    EXPECT_FALSE(routed.keepsStandardOutput);
    EXPECT_TRUE(routed.answersFailure);
    EXPECT_EQ(routed.timeout, 60);
    EXPECT_EQ(routed.maxOutputBytes, 1 << 20);
}

} // namespace
} // namespace obrisk
