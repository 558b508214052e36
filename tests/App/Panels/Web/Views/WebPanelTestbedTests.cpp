// The web pane over the testbed Android device's real browser: a page opened in the headless
// Chromium behind the real debug bridge appears in the pane, and a line it writes to its console
// reaches the pane's console list.

#include "App/Panels/Web/Views/WebConsoleList.h"
#include "App/Panels/Web/Views/WebConsoleRow.h"
#include "App/Panels/Web/Views/WebPageHeader.h"
#include "App/Panels/Web/Views/WebPanel.h"
#include "App/Panels/Web/WebTool.h"
#include "App/Panes/PaneStore.h"
#include "BoundedWait.h"
#include "BrowserRig.h"
#include "DeviceControl/Session/DeviceWebController.h"
#include "Devices/Android/Controller/AndroidWebController.h"
#include "QtTestApp.h"
#include "Runtime/MainExecutor.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace obrisk::testbed {
namespace {

using namespace std::chrono_literals;

// The device's web tools as its controller offers them, each call run on the bridge's loop and
// counted until it is back on the caller's.
class BridgedWeb final : public DeviceWebController {
public:
    BridgedWeb(boost::asio::io_context& io, AndroidWebController& web) : io_(io), web_(web) { }

    // Calls on their way (read on the caller's loop).
    int underway() const noexcept { return underway_; }

    ControlDeviceKind kind() const override { return ControlDeviceKind::androidPhone; }
    std::set<std::string, std::less<>> supportedWebTools() const override {
        return AndroidWebController::supportedTools();
    }
    boost::asio::awaitable<std::vector<ControlWebPage>> webPages(CallContext) override {
        const Underway counted(underway_);
        co_return co_await boost::asio::co_spawn(io_, web_.pages(), boost::asio::use_awaitable);
    }
    boost::asio::awaitable<void> webOpen(std::string url, CallContext context) override {
        const Underway counted(underway_);
        co_await boost::asio::co_spawn(io_, web_.open(std::move(url), std::move(context)),
                                       boost::asio::use_awaitable);
    }
    boost::asio::awaitable<ControlWebRead<ControlWebConsoleEntry>>
    webConsole(std::optional<std::string> page, std::optional<std::int64_t> after, std::int64_t limit,
               CallContext) override {
        const Underway counted(underway_);
        co_return co_await boost::asio::co_spawn(io_, web_.console(std::move(page), after, limit),
                                                 boost::asio::use_awaitable);
    }
    boost::asio::awaitable<ControlWebRead<ControlWebRequest>> webNetwork(std::optional<std::string> page,
                                                                         std::optional<std::int64_t> after,
                                                                         std::int64_t limit,
                                                                         CallContext) override {
        const Underway counted(underway_);
        co_return co_await boost::asio::co_spawn(io_, web_.network(std::move(page), after, limit),
                                                 boost::asio::use_awaitable);
    }
    boost::asio::awaitable<ControlWebValue> webEvaluate(std::optional<std::string>, std::string,
                                                        Clock::Duration, CallContext) override {
        throw ControlError::unsupported("not used here");
    }
    boost::asio::awaitable<ControlImage> webScreenshot(std::optional<std::string>, ControlImageFormat,
                                                       std::optional<std::int64_t>, double, bool,
                                                       CallContext) override {
        throw ControlError::unsupported("not used here");
    }

private:
    struct Underway {
        explicit Underway(int& count) : count_(count) { ++count_; }
        ~Underway() { --count_; }
        Underway(const Underway&) = delete;
        Underway& operator=(const Underway&) = delete;
        int& count_;
    };

    boost::asio::io_context& io_;
    AndroidWebController& web_;
    int underway_ = 0;
};

struct LiveSource final : WebToolSource {
    std::shared_ptr<DeviceController> controller;
    mutable PaneStore store;
    std::optional<std::string> selectedID() const override { return "TBPANE"; }
    std::optional<std::string> liveKey() const override { return "TBPANE#1"; }
    bool isStageVisible() const override { return true; }
    std::shared_ptr<DeviceController> selectedController() const override { return controller; }
    PaneStore& panes() const override { return store; }
    Subscription observe(std::function<void()>) override { return {}; }
};

TEST(WebPaneBrowser, APagesConsoleLineReachesThePane) {
    if (!std::filesystem::exists("/usr/bin/chromium")) {
        GTEST_SKIP() << "no Chromium here";
    }
    test::qtApplication();
    BrowserRig rig{"TBPANE"};
    rig.loop.run([&] {
        return rig.web.open("data:text/html,<title>Pane</title><script>"
                            "setInterval(() => console.warn('hello from the page'), 300)</script>");
    });
    // The pane meets a page whose renderer has started: listed under its title and answering.
    std::string shown;
    ASSERT_TRUE(obrisk::testing::eventually(
        [&] {
            for (const ControlWebPage& page : rig.loop.run([&] { return rig.web.pages(); })) {
                if (page.title == "Pane") {
                    shown = page.id;
                }
            }
            return !shown.empty();
        },
        90s));
    ASSERT_TRUE(rig.answers(shown));

    LoopMainExecutor main;
    auto source = std::make_shared<LiveSource>();
    auto bridged = std::make_shared<BridgedWeb>(rig.loop.io, rig.web);
    source->controller = bridged;
    auto tool = std::make_shared<WebTool>(main);
    tool->bind(source);
    {
        WebPanel panel(tool);
        panel.resize(360, 560);
        panel.show();
        auto reached = [&] {
            for (WebConsoleRow* row : panel.consoleList()->shownRows()) {
                if (row->text() == "hello from the page") {
                    return true;
                }
            }
            return false;
        };
        // The browser lists a page by its address until it has read the title, and the pane lists
        // pages again every third second: the title may come after the first lines.
        auto titled = [&] { return panel.header()->titleText() == "Pane"; };
        test::settleUntil(
            [&] {
                main.poll();
                return reached() && titled();
            },
            90'000);
        EXPECT_TRUE(reached()) << (tool->message.get() ? *tool->message.get() : "no lines");
        EXPECT_TRUE(source->store.hasMobileWebPage.get());
        EXPECT_EQ(panel.header()->titleText(), "Pane");
        panel.hide();
        // A read already on its way comes back to this loop: it lands before the loop goes.
        test::settleUntil([&] {
            main.poll();
            return bridged->underway() == 0;
        });
        EXPECT_EQ(bridged->underway(), 0);
    }
}

} // namespace
} // namespace obrisk::testbed
