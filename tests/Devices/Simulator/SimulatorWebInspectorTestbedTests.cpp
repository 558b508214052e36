#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Web/SimulatorWebInspector.h"
#include "Devices/Simulator/Web/UnixSocketLink.h"
#include "LoopbackPages.h"
#include "Runtime/Executors.h"
#include "SimTestbedTools.h"
#include "TestbedBoot.h"
#include "TestbedWebInspector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testbed::TestbedWebInspector;

// A link to the real socket that fails the sends of one selector, as a daemon gone mid-write does.
struct FailingSelectorLink final : WebInspectorLink {
    std::shared_ptr<WebInspectorLink> inner;
    std::string failing;
    boost::asio::awaitable<void> send(std::string bytes) override {
        if (!failing.empty() && bytes.find(failing) != std::string::npos) {
            throw ControlError::unavailable("The test's link refused the frame.");
        }
        co_await inner->send(std::move(bytes));
    }
    boost::asio::awaitable<std::string> receive() override { co_return co_await inner->receive(); }
    void close() override { inner->close(); }
};

// Pages that say where they are in their console, as a shop's would.
constexpr const char* loggingPage =
    "<title>Shop</title><script>console.log('Loaded', location.pathname)</script>";

struct SimWebInspectorTestbed : ::testing::Test {
    testing::LoopbackPages site{{{"/", {"text/html", loggingPage}},
                                 {"/checkout", {"text/html", loggingPage}},
                                 {"/cart", {"text/html", "<title>Cart</title><p>Two items.</p>"}}}};
    testbed::TestbedHarness harness;
    TestbedDevice device = harness.bootNew("Web Phone");
    std::filesystem::path simctl = testbed::TestbedHarness::developerFolder() / "usr/bin/simctl";
    ExecutorPool pool{2};
    SimToolRun run;
    std::string failing; // the selector whose frames the links refuse

    SimWebInspectorTestbed() {
        // The simctl child finds the private set as the app's children do, through the environment.
        for (const auto& [name, value] : harness.environment()) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        run = testbedToolRun();
    }

    std::shared_ptr<SimulatorWebInspector> inspector() {
        auto host = SimulatorWebInspector::Host::live(device.udid, simctl, run, pool.executor());
        host.connect = [this,
                        executor = pool.executor()](std::string path) -> std::shared_ptr<WebInspectorLink> {
            auto link = std::make_shared<FailingSelectorLink>();
            link->inner = UnixSocketLink::make(executor, path);
            link->failing = failing;
            return link;
        };
        return SimulatorWebInspector::make(pool.executor(), std::move(host));
    }

    template <class T>
    T await(boost::asio::awaitable<T> call) {
        auto future = submitTo(pool.executor(), std::move(call));
        if (future.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the inspector did not answer within 30 s";
            std::abort();
        }
        return future.get();
    }

    void openURL(const std::string& url) { await(run(simctl, {"openurl", device.udid, url}, 10s)); }

    static const ControlWebPage* page(const std::vector<ControlWebPage>& pages, const std::string& id) {
        const auto found =
            std::find_if(pages.begin(), pages.end(), [&](const auto& p) { return p.id == id; });
        return found == pages.end() ? nullptr : &*found;
    }

    // The pages, once `ready` holds for them (Chromium starts with the first list and takes a moment
    // to show a document); the last list read when it does not within 30 s.
    template <class Ready>
    std::vector<ControlWebPage> pagesWhen(const std::shared_ptr<SimulatorWebInspector>& web, Ready ready) {
        std::vector<ControlWebPage> pages;
        for (int attempt = 0; attempt < 300; ++attempt) {
            pages = await(web->pages());
            if (ready(pages)) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        return pages;
    }

    // The recorder's console texts, waiting up to 30 s for `wanted` among them.
    // How many of `texts` are `line`: Chromium's own lines (a missing icon's 404) may stand among them.
    static long count(const std::vector<std::string>& texts, const std::string& line) {
        return std::count(texts.begin(), texts.end(), line);
    }

    std::vector<std::string> consoleUntil(const std::shared_ptr<WebPageRecorder>& recorder,
                                          const std::string& wanted) {
        std::vector<std::string> texts;
        for (int attempt = 0; attempt < 1200; ++attempt) {
            texts.clear();
            for (const auto& entry : await(recorder->consoleCopy()).all()) {
                texts.push_back(entry.text);
            }
            if (std::find(texts.begin(), texts.end(), wanted) != texts.end()) {
                break;
            }
            std::this_thread::sleep_for(25ms);
        }
        return texts;
    }
};

TEST_F(SimWebInspectorTestbed, ListsSafariFirstThenTheAppsWebViewsOnlyPages) {
    auto web = inspector();
    // No address opened yet: Safari lists nothing; Notes' script worker is no page. The help's
    // title is its tab's, once the tab has parsed the app's document.
    auto pages =
        pagesWhen(web, [](const auto& listed) { return !listed.empty() && !listed[0].title.empty(); });
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].id, std::string(TestbedWebInspector::notesID) + "#1");
    EXPECT_EQ(pages[0].title, "Notes Help");
    EXPECT_EQ(pages[0].url, "https://help.notes.test/start");
    EXPECT_EQ(pages[0].browser, "Notes");
    EXPECT_EQ(pages[0].kind, "webview");
    EXPECT_EQ(pages[0].engine, "WebKit, iOS " + device.runtimeVersion());

    openURL(site.url("/cart?id=7"));
    pages =
        pagesWhen(web, [](const auto& listed) { return listed.size() == 3 && listed[0].title == "Cart"; });
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].id, std::string(TestbedWebInspector::safariID) + "#1");
    EXPECT_EQ(pages[0].url, site.url("/cart?id=7"));
    EXPECT_EQ(pages[0].title, "Cart");
    EXPECT_EQ(pages[0].browser, "Safari");
    EXPECT_EQ(pages[0].kind, "page");
    // Without an id the first page is Safari's.
    EXPECT_EQ(await(web->resolve(std::nullopt)).id, pages[0].id);
}

TEST_F(SimWebInspectorTestbed, SafariConsoleHasTheLoadAndLaterLoadsInTheSameRecorder) {
    auto web = inspector();
    openURL(site.url("/"));
    auto page = await(web->resolve(std::nullopt));
    auto recorder = await(web->inspection(page));
    EXPECT_EQ(count(consoleUntil(recorder, "Loaded /"), "Loaded /"), 1);
    // A second read is the same inspection.
    EXPECT_EQ(await(web->inspection(page)), recorder);
    openURL(site.url("/checkout"));
    EXPECT_EQ(count(consoleUntil(recorder, "Loaded /checkout"), "Loaded /checkout"), 1);
    // Where the line was written: the page's own script, on its first line. (Other lines, such as
    // Chromium's own about a missing icon, may come before or after it.)
    const auto entries = await(recorder->consoleCopy()).all();
    const auto written = std::find_if(entries.begin(), entries.end(),
                                      [](const auto& entry) { return entry.text == "Loaded /checkout"; });
    ASSERT_NE(written, entries.end());
    EXPECT_EQ(written->source, site.url("/checkout"));
    EXPECT_EQ(written->line, 1);
    EXPECT_EQ(written->level, ControlWebLevel::info);
}

TEST_F(SimWebInspectorTestbed, APageAnotherClientHoldsIsBusyAndNotInspected) {
    auto web = inspector();
    auto page = await(web->resolve(std::string(TestbedWebInspector::notesID) + "#2"));
    try {
        await(web->inspection(page));
        FAIL() << "a held page was inspected";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::busy);
        EXPECT_EQ(error.what(), std::string(SimulatorWebInspector::busyText));
    }
    EXPECT_TRUE(await(web->inspected()).empty());
}

TEST_F(SimWebInspectorTestbed, FollowsAPageIntoItsCommittedTargetAfterTheOldOneIsDestroyed) {
    auto web = inspector();
    auto page = await(web->resolve(std::string(TestbedWebInspector::notesID) + "#1"));
    auto recorder = await(web->inspection(page));
    // The first document's line, then the page moves to a new process: its console is switched on
    // again for the committed target, so the new document's line arrives in the same recorder.
    auto texts = consoleUntil(recorder, "Signed in as guest");
    EXPECT_EQ(texts, (std::vector<std::string>{"Help opened", "Signed in as guest"}));
    auto entries = await(recorder->consoleCopy()).all();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].level, ControlWebLevel::info);
    EXPECT_EQ(entries[1].line, 7);
    EXPECT_EQ(
        pagesWhen(web, [](const auto& listed) { return listed[0].title == "Notes Help (signed in)"; })[0].url,
        "https://help.notes.test/signed-in");
}

TEST_F(SimWebInspectorTestbed, AFailingSetupLeavesNoInspectionAndTheNextReadOpensThePage) {
    failing = "_rpc_forwardSocketSetup:";
    auto web = inspector();
    openURL(site.url("/"));
    auto page = await(web->resolve(std::nullopt));
    try {
        await(web->inspection(page));
        FAIL() << "the setup did not fail";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.what(), std::string(SimulatorWebInspector::closedText));
    }
    EXPECT_TRUE(await(web->inspected()).empty());

    failing.clear();
    page = await(web->resolve(std::nullopt)); // reconnects
    auto recorder = await(web->inspection(page));
    EXPECT_EQ(count(consoleUntil(recorder, "Loaded /"), "Loaded /"), 1);
    EXPECT_EQ(await(web->inspected()), std::vector<std::string>{page.id});
}

TEST_F(SimWebInspectorTestbed, ASimulatorThatIsNotBootedHasNoSocketAndIsNotSearchedAgainAtOnce) {
    auto web = SimulatorWebInspector::make(
        pool.executor(),
        SimulatorWebInspector::Host::live(harness.create("Off").udid, simctl, run, pool.executor()));
    for (const auto expected : {SimulatorWebInspector::bootedText, SimulatorWebInspector::notFoundText}) {
        try {
            await(web->pages());
            FAIL() << "a shut-down simulator listed pages";
        } catch (const ControlError& error) {
            EXPECT_EQ(error.kind(), ControlError::Kind::unavailable);
            EXPECT_EQ(error.what(), std::string(expected));
        }
    }
}

} // namespace
} // namespace obrisk
