// Consent as a hostile page meets it over a real WebSocket (the Node `ws` client): a burst of
// subscribes puts one question to the person, a refusal ends the page's stream at once, and the
// page's further bursts within five seconds of the refusal ask nothing.
#include "App/Web/WebFrameSource.h"
#include "App/Web/WebGrants.h"
#include "App/Web/WebHub.h"
#include "App/Web/WebServer.h"
#include "App/Web/WebTestParts.h"
#include "App/Web/WebViewer.h"
#include "Runtime/Await.h"
#include "Runtime/Executors.h"
#include "Runtime/JSONValue.h"
#include "Support/OnPath.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// Questions the test answers when it chooses, on the main loop.
struct HeldGrants : WebGrantAsking {
    std::vector<Resolver<bool>> asked;
    boost::asio::awaitable<bool> authorize(WebDevice, WebAccess, std::stop_token) override {
        co_return co_await awaitCallback<bool>([this](Resolver<bool> resolve) { asked.push_back(resolve); });
    }
};

TEST(WebConsentBurst, OneQuestionPerBurstAndNoFramesAfterARefusal) {
    const std::string node = testing::onPath("node");
    const std::string tests = OBRISK_TESTS_DIR;
    ASSERT_FALSE(node.empty()) << "node is not installed";
    ASSERT_TRUE(std::filesystem::exists(tests + "/node_modules/ws"))
        << "run npm ci --prefix " << tests << " (scripts/test does)";

    LoopMainExecutor main;
    ExecutorPool pool{2};
    auto grants = std::make_shared<HeldGrants>();
    auto hub = std::make_shared<WebHub>(main, Clock::live(), pool.executor(),
                                        std::make_shared<webtest::OneDevice>(WebDevice{
                                            "P1", "Ana's Pixel", ControlDeviceKind::androidPhone, 1}),
                                        grants, std::make_shared<WebNoAgents>(), nullptr);
    WebServer server{
        WebServer::Reach::loopback(), WebServer::defaultPages(),
        [hub](std::shared_ptr<WebConnection> connection) { WebViewer::attach(connection, hub); }};
    const auto port = server.start();
    std::string url = server.link(port) + "ws";
    url.replace(0, 4, "ws");

    const auto output =
        std::filesystem::temp_directory_path() / ("consent-burst-" + std::to_string(::getpid()) + ".json");
    const pid_t client = ::fork();
    if (client == 0) {
        std::freopen(output.c_str(), "w", stdout);
        std::string script = tests + "/App/Web/node/consent-burst.mjs";
        std::string device = "P1";
        std::string program = node;
        char* argv[] = {program.data(), script.data(), url.data(), device.data(), nullptr};
        ::execv(node.c_str(), argv);
        ::_exit(127);
    }

    // The person lets the burst's question wait a while, allows it, then refuses the next one.
    std::size_t answered = 0;
    std::optional<std::chrono::steady_clock::time_point> firstAsked;
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (::waitpid(client, &status, WNOHANG) != client) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the client never finished";
        main.poll();
        if (grants->asked.size() > answered) {
            if (answered == 0) {
                if (!firstAsked) {
                    firstAsked = std::chrono::steady_clock::now();
                }
                if (std::chrono::steady_clock::now() - *firstAsked < 400ms) {
                    std::this_thread::sleep_for(2ms);
                    continue;
                }
                EXPECT_EQ(grants->asked.size(), 1u) << "five subscribes in one write, one question";
            }
            grants->asked[answered](answered == 0);
            answered += 1;
        }
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream file(output);
    std::stringstream text;
    text << file.rdbuf();
    std::filesystem::remove(output);
    const JSONValue seen = JSONValue::parse(text.str());
    auto field = [&seen](std::string_view key) {
        const JSONValue* value = seen[key];
        return value ? *value : JSONValue();
    };
    EXPECT_EQ(seen["timedOut"], nullptr) << text.str();
    EXPECT_EQ(grants->asked.size(), 2u) << "nothing is asked within five seconds of a refusal";
    EXPECT_EQ(field("asking"), JSONValue(2)) << text.str();
    EXPECT_GE(field("frames").asInt().value_or(0), 3);
    EXPECT_EQ(field("framesAfterDenied"), JSONValue(0)) << text.str();
    EXPECT_EQ(field("phases"), JSONValue(JSONArray{JSONValue("asking"), JSONValue("live"),
                                                   JSONValue("asking"), JSONValue("denied")}))
        << text.str();

    server.stop();
    main.runUntil([&] { return hub->listeners.empty(); }, 5s);
}

} // namespace
} // namespace obrisk
