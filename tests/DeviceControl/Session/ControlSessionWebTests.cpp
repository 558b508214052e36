// The web tools of a session over a scripted controller in its web role: the arguments each tool
// reads and bounds, what the controller is given, the replies' shapes, and the refusals.

#include "DeviceControl/Session/DeviceWebController.h"
#include "Runtime/Paths.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using testing::FakeDeviceController;
using Lines = std::vector<std::string>;

// A member or an item of a reply; null when it has none.
JSONValue at(const JSONValue& value, std::string_view key) {
    // The lookup gives a null pointer for a missing member. Turning that into a null value lets a
    // wrong reply fail a comparison instead of crashing the test.
    const JSONValue* member = value[key];
    return member ? *member : JSONValue();
}
// A value that is not an array and an index past the end both give null, so nested lookups can be
// chained without checks in between.
JSONValue at(const JSONValue& value, std::size_t index) {
    const JSONArray* items = value.asArray();
    return items && index < items->size() ? (*items)[index] : JSONValue();
}

// "-" marks an argument the session left out, which keeps it apart from one passed as a real value
// in the recorded lines.
std::string given(const std::optional<std::string>& page) {
    return page.value_or("-");
}
std::string given(const std::optional<std::int64_t>& number) {
    return number ? std::to_string(*number) : "-";
}

// Records each web operation as one line with what it was given; answers from its fields.
class FakeWebController : public FakeDeviceController, public DeviceWebController {
public:
    using FakeDeviceController::FakeDeviceController;

    // One line for each call in order of arrival, so comparing the whole list checks arguments,
    // sequence and the absence of extra calls together.
    Lines asked;
    // Starts with the six web tools; a test shortens the set to see how the session treats a tool
    // the device lacks.
    std::set<std::string, std::less<>> tools{"device_web_pages",   "device_web_open",
                                             "device_web_console", "device_web_network",
                                             "device_web_eval",    "device_web_screenshot"};
    std::vector<ControlWebPage> pages;
    ControlWebRead<ControlWebConsoleEntry> console;
    ControlWebRead<ControlWebRequest> network;
    ControlWebValue value{"string", "done"};
    // Calls that reached the device with a context nothing could cancel.
    int uncancellable = 0;
    // A token without a stop source reports that no stop is possible. Counting these finds a web
    // operation that was called without the caller's cancellation.
    void note(const CallContext& context) { uncancellable += context.stopToken().stop_possible() ? 0 : 1; }

    std::set<std::string, std::less<>> supportedWebTools() const override { return tools; }
    boost::asio::awaitable<std::vector<ControlWebPage>> webPages(CallContext context) override {
        note(context);
        asked.push_back("pages");
        co_return pages;
    }
    // While set, opening waits on it as a device does for its browser to list a page, until the
    // call is cancelled.
    Clock* openWaits = nullptr;
    // The line is recorded before the wait, so a test can tell that opening has begun while the
    // call is still pending.
    boost::asio::awaitable<void> webOpen(std::string url, CallContext context) override {
        note(context);
        asked.push_back("open " + url);
        if (openWaits) {
            // An hour is far beyond what the test lets pass, so in practice only the stop token
            // ends this wait.
            co_await openWaits->sleep(std::chrono::hours(1), context.stopToken());
        }
    }
    // Cursor and limit are recorded but not applied: the prepared entries come back whole. Any
    // filtering seen in a reply was therefore done by the session.
    boost::asio::awaitable<ControlWebRead<ControlWebConsoleEntry>>
    webConsole(std::optional<std::string> page, std::optional<std::int64_t> after, std::int64_t limit,
               CallContext context) override {
        note(context);
        asked.push_back("console " + given(page) + " " + given(after) + " " + std::to_string(limit));
        co_return console;
    }
    // As with the console, the prepared read is returned whatever cursor or limit is asked for.
    boost::asio::awaitable<ControlWebRead<ControlWebRequest>> webNetwork(std::optional<std::string> page,
                                                                         std::optional<std::int64_t> after,
                                                                         std::int64_t limit,
                                                                         CallContext context) override {
        note(context);
        asked.push_back("network " + given(page) + " " + given(after) + " " + std::to_string(limit));
        co_return network;
    }
    // The timeout is written in whole milliseconds, the unit of the tool's own timeoutMs argument.
    boost::asio::awaitable<ControlWebValue> webEvaluate(std::optional<std::string> page,
                                                        std::string expression, Clock::Duration timeout,
                                                        CallContext context) override {
        note(context);
        asked.push_back(
            "eval " + given(page) + " " + expression + " " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
        co_return value;
    }
    // The quality is cut to four characters, so 0.5 reads "0.50" and not "0.500000". The image is
    // the same small PNG for every request, even when jpeg is asked for.
    boost::asio::awaitable<ControlImage> webScreenshot(std::optional<std::string> page,
                                                       ControlImageFormat format,
                                                       std::optional<std::int64_t> maxEdge, double quality,
                                                       bool fullPage, CallContext context) override {
        note(context);
        asked.push_back("screenshot " + given(page) + " " + std::string(rawValue(format)) + " " +
                        given(maxEdge) + " " + std::to_string(quality).substr(0, 4) +
                        (fullPage ? " full" : ""));
        co_return ControlImage{.data = "PNGDATA", .format = ControlImageFormat::png, .width = 3, .height = 2};
    }
};

class ControlSessionWebTest : public testing::SessionFixture {
protected:
    // Member initialisers run before the constructor body, so `web` already exists when the
    // session is built on it.
    ControlSessionWebTest() { makeSession(web); }

    std::shared_ptr<FakeWebController> web =
        std::make_shared<FakeWebController>(ControlDeviceKind::emulator, &clock);

    // `args` must be the text of a JSON object, because the pointer to its members is
    // dereferenced. The reply comes back encoded, and tests parse it again to look inside.
    std::string reply(std::string tool, const std::string& args = "{}") {
        return call(std::move(tool), *JSONValue::parse(args).asObject()).json.encoded();
    }
    std::string refusal(std::string tool, const std::string& args = "{}") {
        return failure(std::move(tool), *JSONValue::parse(args).asObject());
    }
};

// All the calls share one session and one record, so the long comparison of `asked` further down
// depends on their exact order. A call added in between needs its line there.
TEST_F(ControlSessionWebTest, ToolsReadTheirArgumentsAndShapeTheirReplies) {
    web->pages = {{.id = "chrome_devtools_remote/A",
                   .title = "Shop",
                   .url = "https://shop.test/",
                   .browser = "Chrome",
                   .kind = "page"}};
    web->console.page = web->pages[0];
    // The cursor equals the last entry's sequence. It must come through as 9 even though the level
    // filter drops an entry.
    web->console.cursor = 9;
    web->console.more = true;
    web->console.entries = {{.sequence = 8, .level = ControlWebLevel::info, .text = "hello"},
                            {.sequence = 9, .level = ControlWebLevel::error, .text = "broken"}};
    web->network.page = web->pages[0];
    web->network.cursor = 4;
    web->network.missed = 2;
    // One success and one 404, so a filter for failed requests has something to drop and something
    // to keep.
    web->network.entries = {{.sequence = 3, .method = "GET", .url = "https://shop.test/a", .status = 200},
                            {.sequence = 4, .method = "GET", .url = "https://shop.test/b", .status = 404}};
    web->network.held = web->network.entries;

    const auto pages = JSONValue::parse(reply("device_web_pages"));
    EXPECT_EQ(at(pages, "count"), JSONValue(std::int64_t{1}));
    EXPECT_EQ(at(at(at(pages, "pages"), 0U), "pageId"), JSONValue("chrome_devtools_remote/A"));

    // The fake returns both entries, so the missing "hello" is the session's doing: info ranks
    // below warning, error above it.
    const auto console =
        JSONValue::parse(reply("device_web_console", R"({"pageId": "P", "cursor": 7, "level": "warning"})"));
    ASSERT_EQ(at(console, "entries").asArray()->size(), 1U) << "info is below warning";
    EXPECT_EQ(at(at(at(console, "entries"), 0U), "text"), JSONValue("broken"));
    EXPECT_EQ(at(console, "cursor"), JSONValue(std::int64_t{9}));
    EXPECT_EQ(at(console, "more"), JSONValue(true));

    const auto failed = JSONValue::parse(reply("device_web_network", R"({"failedOnly": true})"));
    ASSERT_EQ(at(failed, "requests").asArray()->size(), 1U);
    EXPECT_EQ(at(at(at(failed, "requests"), 0U), "url"), JSONValue("https://shop.test/b"));
    // Missed rows are reported as the device counted them, independent of the failedOnly filter.
    EXPECT_EQ(at(failed, "missed"), JSONValue(std::int64_t{2}));
    EXPECT_TRUE(at(failed, "summary").asObject());
    // A limit of 0 asks for the summary alone: the caller's cursor stays and "more" says rows wait.
    const auto summary = JSONValue::parse(reply("device_web_network", R"({"cursor": 1, "limit": 0})"));
    EXPECT_TRUE(at(summary, "requests").asArray()->empty());
    // The device's own cursor is 4. Returning that would make the caller skip rows it has not been
    // shown.
    EXPECT_EQ(at(summary, "cursor"), JSONValue(std::int64_t{1}));
    EXPECT_EQ(at(summary, "more"), JSONValue(true));

    EXPECT_EQ(JSONValue::parse(reply("device_web_eval", R"({"expression": "1+1", "timeoutMs": 5000})")),
              JSONValue::parse(R"({"type": "string", "value": "done"})"));

    // The quotes in the address must reach the device and the reply as they are, without escaping.
    const auto opened = JSONValue::parse(reply("device_web_open", R"({"url": "https://shop.test/?q='x'"})"));
    EXPECT_EQ(at(opened, "opened"), JSONValue("https://shop.test/?q='x'"));
    // The page list still has an entry at this point, so no explanation is needed.
    EXPECT_FALSE(opened.asObject()->contains("note"));

    // Shows the defaults too: 100 console entries and 50 requests when no limit is given. The
    // request with limit 0 asks the device for 1, and opening an address is followed by a listing
    // of the pages.
    EXPECT_EQ(web->asked, (Lines{"pages", "console P 7 100", "network - - 50", "network - 1 1",
                                 "eval - 1+1 5000", "open https://shop.test/?q='x'", "pages"}));
    web->asked.clear();
    web->pages.clear();
    EXPECT_TRUE(JSONValue::parse(reply("device_web_open", R"({"url": "https://shop.test/"})"))
                    .asObject()
                    ->contains("note"))
        << "an empty page list after opening is explained";

    const auto shot = call("device_web_screenshot", JSONObject{{"fullPage", true}, {"format", "png"}});
    // "bytes" is the length of the image data, and "PNGDATA" has 7 characters. The data itself
    // travels in the binary part, not in the JSON.
    EXPECT_EQ(shot.json.encoded(), R"({"bytes":7,"format":"png","height":2,"width":3})");
    EXPECT_EQ(shot.binary, "PNGDATA");
    // Run without arguments to record the defaults: jpeg, a longest edge of 960 and the visible
    // part only. The full-page PNG before it was asked for with an edge of 4096; the quality is
    // 0.50 in both.
    reply("device_web_screenshot");
    EXPECT_EQ(web->asked, (Lines{"open https://shop.test/", "pages", "screenshot - png 4096 0.50 full",
                                 "screenshot - jpeg 960 0.50"}));
    EXPECT_EQ(web->uncancellable, 0) << "every web call hands the device the call's cancellation";
}

// Cancelling device_web_open reaches the device's wait for a page: the call ends as cancelled at
// once, without listing pages or waiting out the device's time.
TEST_F(ControlSessionWebTest, ACancelledOpenStopsWaitingForThePage) {
    // Must be set before the call starts, since webOpen looks at it once, right after recording
    // its line.
    web->openWaits = &clock;
    auto opening = startCall("device_web_open", JSONObject{{"url", "https://shop.test/"}});
    runReady();
    // Makes sure the device is inside its wait. Stopping earlier would only show that a call can
    // be refused before it begins.
    ASSERT_EQ(web->asked, (Lines{"open https://shop.test/"}));
    // Taken before the stop, so time spent on the way out would show as a difference.
    const auto began = clock.now();
    stops.back().request_stop();
    std::string outcome = "no failure";
    try {
        finish(opening);
    } catch (...) {
        outcome = describe(std::current_exception());
    }
    EXPECT_EQ(outcome, "cancelled: The call was cancelled.");
    EXPECT_EQ(clock.now(), began) << "no time went by waiting";
    // A normal open goes on to list the pages, so the missing "pages" line shows that the call
    // ended inside the wait.
    EXPECT_EQ(web->asked, (Lines{"open https://shop.test/"}));
}

TEST_F(ControlSessionWebTest, BadArgumentsAndMissingToolsAreRefusedBeforeTheDevice) {
    // One character over the limit of 20000, so an off-by-one in the check would show.
    const std::string longExpression(20001, 'x');
    struct Case {
        std::string tool, args, expected;
    };
    // Two rules are easy to miss. A limit of 0 is refused for the console, though the network tool
    // accepts it. A null quality is an error and does not fall back to the default.
    const Case cases[] = {
        {"device_web_open", R"({"url": "myapp://x"})",
         "invalidParams: url must be an absolute http or https URL. Use device_open_url for app links."},
        {"device_web_eval", R"({"expression": ")" + longExpression + R"("})",
         "invalidParams: expression is longer than 20000 characters."},
        {"device_web_eval", R"({"expression": "1", "timeoutMs": 30001})",
         "invalidParams: timeoutMs must be a whole number from 1 to 30000."},
        {"device_web_console", R"({"limit": 0})",
         "invalidParams: limit must be a whole number from 1 to 500."},
        {"device_web_console", R"({"level": "loud"})", "invalidParams: loud is not a valid level."},
        {"device_web_screenshot", R"({"quality": null})",
         "invalidParams: quality must be a number from 0.0 to 1.0."},
    };
    for (const auto& c : cases) {
        // Only the first 60 characters go into the trace, which keeps the 20001-character
        // expression out of failure messages.
        SCOPED_TRACE(c.tool + " " + c.args.substr(0, 60));
        EXPECT_EQ(refusal(c.tool, c.args), c.expected);
    }
    // Every case above must be refused by the session itself, before one web operation is called.
    EXPECT_TRUE(web->asked.empty());

    // The set is read again after the session was built, so shrinking it here takes effect. The
    // expression in the next call is valid, which leaves the lack of support as the only reason to
    // refuse.
    web->tools = {"device_web_pages"};
    EXPECT_EQ(refusal("device_web_eval", R"({"expression": "1"})"),
              "unsupported: emulator has no verified device_web_eval implementation.");
    // The declared list must agree with the refusals: the tool still supported is absent and the
    // removed one is present.
    const auto declared = onSession(session->declaredUnsupported());
    EXPECT_EQ(declared.count("device_web_pages"), 0U);
    EXPECT_EQ(declared.count("device_web_eval"), 1U);
}

TEST_F(ControlSessionWebTest, TheScreenshotReplacesOnlyARegularFile) {
    PrivateFolder folder("web-shot");
    const auto file = folder.path() / "page.png";
    // The temporary stream closes at the end of the statement, so the old content is on disk
    // before the tool runs.
    std::ofstream(file) << "old";
    const auto saved =
        JSONValue::parse(reply("device_web_screenshot", R"({"path": ")" + file.string() + R"("})"));
    EXPECT_EQ(at(saved, "path"), JSONValue(file.string()));
    std::ifstream in(file);
    // Equality with the whole content also shows that nothing of the old file is left over.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PNGDATA");

    const auto target = folder.path() / "elsewhere";
    std::ofstream(target) << "keep";
    const auto link = folder.path() / "link.png";
    // The link leads to an ordinary file that could be written, so a plain open for writing would
    // follow it and overwrite "elsewhere".
    std::filesystem::create_symlink(target, link);
    // Only the start of the message is compared, leaving the detail after the colon open.
    EXPECT_TRUE(refusal("device_web_screenshot", R"({"path": ")" + link.string() + R"("})")
                    .starts_with("failed: Could not save the page screenshot: "));
    // Two separate outcomes are ruled out: replacing the link by a new file, and writing through
    // it into the target, which the last check covers.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

} // namespace
} // namespace obrisk
