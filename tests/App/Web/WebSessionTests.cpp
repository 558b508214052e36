// The browser viewer's sessions: the hub's driver rules, consent, point-and-prompt's tree and
// selectors, the prompt inbox on disk, and whole pages over the real server.
#include "App/Web/WebFrameSource.h"
#include "App/Web/WebGrants.h"
#include "App/Web/WebHub.h"
#include "App/Web/WebPrompts.h"
#include "App/Web/WebServer.h"
#include "App/Web/WebTestParts.h"
#include "App/Web/WebTree.h"
#include "App/Web/WebViewer.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/Executors.h"
#include "WebTestClient.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The last value is the device's session number. The grant tests turn the emulator's 5 into 6 to
// play a reconnect, so these numbers matter only by being equal or different.
const WebDevice simulator{"S1", "iPhone 16", ControlDeviceKind::simulator, 1};
const WebDevice emulator{"E1", "Pixel 9", ControlDeviceKind::emulator, 5};
const WebDevice phone{"P1", "Ana's Pixel", ControlDeviceKind::androidPhone, 9};

// A device picture that never changes: a watching page goes live and gets no frames.
struct StillFrames : WebFrameSource {
    std::optional<WebFrame> next(std::stop_token) override { return std::nullopt; }
};

// Despite its name it can hold devices. Left alone it lists none and hands out a null controller;
// the page tests fill `list` and `device` before the hub starts. Whatever id is asked for, the
// same controller comes back.
struct NoDirectory : WebDeviceDirectory {
    std::vector<WebDevice> list;
    std::shared_ptr<DeviceController> device;
    // Handed to each frame source made below. The page tests wait in TearDown for it to fall back
    // to 0, which shows that no stream is still holding a source.
    std::shared_ptr<std::atomic<int>> liveSources = std::make_shared<std::atomic<int>>(0);
    std::vector<WebDevice> devices() const override { return list; }
    std::shared_ptr<DeviceController> controller(const std::string&) const override { return device; }
    std::unique_ptr<WebFrameSource> frameSource(const std::string&) const override {
        return std::make_unique<webtest::Counted<StillFrames>>(liveSources);
    }
};

// Answers at once without a question, so tests built on it begin where consent ends. The asking
// itself is tested on WindowGrants further down.
struct Allow : WebGrantAsking {
    bool answer = true;
    boost::asio::awaitable<bool> authorize(WebDevice, WebAccess, std::stop_token) override {
        co_return answer;
    }
};

class WebHubTest : public ::testing::Test {
protected:
    // These three come before the hub because it is built from them. Members are destroyed in
    // reverse order, so the fixture lets go of the hub before they disappear.
    LoopMainExecutor main;
    VirtualClock clock;
    ExecutorPool pool{1};
    // The last argument, the prompt inbox, is null here; no test of this fixture sends a prompt.
    // The page tests pass a real one.
    std::shared_ptr<WebHub> hub =
        std::make_shared<WebHub>(main, clock, pool.executor(), std::make_shared<NoDirectory>(),
                                 std::make_shared<Allow>(), std::make_shared<WebNoAgents>(), nullptr);
    std::vector<std::string> heard;
    // Installs minus removals, so 1 means that a monitor is in place now and a second install
    // without a removal would show as 2.
    int monitors = 0;
    std::function<void(const WebWindowEvent&)> monitor;

    void SetUp() override {
        // Three viewers are entered straight into the hub, with no page or socket behind them.
        // Each notes what it is told as "viewer device driver", so "1 S1 other" means that viewer
        // 1 heard someone else now drives S1.
        for (std::uint64_t id : {1, 2, 3}) {
            hub->listeners[id] = {[this, id](std::string device, std::string driver) {
                                      heard.push_back(std::to_string(id) + " " + device + " " + driver);
                                  },
                                  nullptr};
        }
        // The function returned here is the hub's way to remove the monitor again. The handler is
        // kept so that a test can play window events into the hub by calling `monitor`.
        hub->installMonitor = [this](std::function<void(const WebWindowEvent&)> handler) {
            monitors += 1;
            monitor = std::move(handler);
            return std::function<void()>([this] { monitors -= 1; });
        };
    }
};

// When viewer 2 takes S1 from viewer 1, both are told: 1 hears "other" and 2 hears "you". Viewer 3
// hears nothing, although `driver` would answer "other" if it asked. News goes to those whose own
// standing changed; the rest have to ask.
TEST_F(WebHubTest, TellsOnlyTheViewersNamedInEachChange) {
    hub->takeOver("S1", 1);
    hub->takeOver("S1", 2);
    EXPECT_EQ(hub->driver("S1", 1), "other");
    EXPECT_EQ(hub->driver("S1", 2), "you");
    EXPECT_EQ(hub->driver("S1", 3), "other");
    EXPECT_EQ(hub->driver("E1", 3), "none");
    hub->release("S1", 1); // not the driver: nothing at all
    hub->release("S1", 2);
    // Viewer 2 has already let go, so this repeat adds no second "2 S1 none" to the list.
    hub->release("S1", 2);
    EXPECT_EQ(heard, (std::vector<std::string>{"1 S1 you", "1 S1 other", "2 S1 you", "2 S1 none"}));
    EXPECT_EQ(monitors, 0);
}

TEST_F(WebHubTest, ClosingAPageFreesItsDevicesSilentlyAndTheMonitorFollowsTheDrivers) {
    hub->takeOver("S1", 1);
    hub->takeOver("E1", 1);
    // One monitor serves both devices: the second takeover must not install another.
    EXPECT_EQ(monitors, 1);
    heard.clear();
    // Viewer 1 drove both S1 and E1, so a single removal has to clear two entries. With the last
    // driver gone the monitor goes too.
    hub->remove(1);
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(hub->drivers.empty());
    EXPECT_EQ(monitors, 0);

    // The earlier monitor was removed, so this takeover installs a new one and `monitor` below
    // holds the new handler.
    hub->takeOver("S1", 2);
    // Stands in for the window's hit test. Targets are compared by address, so passing
    // `&simulator` means "inside S1's picture" and a null target means anywhere else.
    hub->windowDevice = [](const WebWindowEvent& event) {
        return event.target == &simulator ? std::optional<std::string>("S1") : std::nullopt;
    };
    monitor({WebWindowEvent::Kind::mouseDown, nullptr, nullptr});
    EXPECT_EQ(hub->driver("S1", 2), "you") << "a click outside the picture changes nothing";
    // Input in the window takes the device back from the browser. The viewer who loses it is told
    // "window", while `driver` afterwards answers "none", because no viewer holds S1 any more.
    monitor({WebWindowEvent::Kind::keyDown, nullptr, &simulator});
    EXPECT_EQ(heard.back(), "2 S1 window");
    EXPECT_EQ(hub->driver("S1", 2), "none");
    EXPECT_EQ(monitors, 0);
}

// Runs WindowGrants with a fake window. `asked` keeps the text of each question ever shown, and
// `pending` keeps the answer callbacks. Dismissing a question does not take its callback out of
// `pending`, so after a dismissal the front entry may belong to a question that is already over.
class WebGrantsTest : public ::testing::Test {
protected:
    LoopMainExecutor main;
    std::vector<std::string> asked;
    std::vector<std::function<void(bool)>> pending;
    int dismissed = 0;
    WindowGrants grants{[this](const WebDevice& device, WebAccess access, std::function<void(bool)> answer) {
        asked.push_back(WebGrantQuestion::of(device, access).message);
        pending.push_back(answer);
        // Taking a question off the window answers it with false, so the request behind it ends as
        // a refusal instead of waiting forever.
        return std::function<void()>([this, answer] {
            ++dismissed;
            answer(false);
        });
    }};

    std::shared_ptr<std::optional<bool>> authorize(WebDevice device, WebAccess access,
                                                   std::stop_token withdrawn = {}) {
        // The result stays empty while the question is open. An empty optional equals neither true
        // nor false, so a check such as `*a == false` proves that an answer came as well as what
        // it was. The single poll runs the request up to the point where it must wait.
        auto result = std::make_shared<std::optional<bool>>();
        boost::asio::co_spawn(main.executor(), grants.authorize(device, access, withdrawn),
                              [result](std::exception_ptr, bool allowed) { *result = allowed; });
        main.poll();
        return result;
    }
    void answer(bool allowed) {
        // The callback is moved out and erased before it is called, because an answer can bring up
        // the next question, which appends to this same vector.
        auto next = std::move(pending.front());
        pending.erase(pending.begin());
        next(allowed);
        main.poll();
    }
};

// Three rules in turn: viewing a simulator needs no question, control of an emulator is asked once
// per session, and viewing a phone is asked each time.
TEST_F(WebGrantsTest, AsksForPhonesEveryTimeAndRemembersVirtualControlPerSession) {
    EXPECT_EQ(*authorize(simulator, WebAccess::view), true);
    EXPECT_TRUE(asked.empty());

    auto first = authorize(emulator, WebAccess::control);
    EXPECT_EQ(asked, std::vector<std::string>{"A browser wants to control Pixel 9"});
    answer(true);
    EXPECT_EQ(*first, true);
    EXPECT_EQ(*authorize(emulator, WebAccess::control), true);
    EXPECT_EQ(asked.size(), 1u) << "remembered for that live session";
    // Same id and name, but session 6 instead of 5: the earlier yes doesn't carry over, and this
    // time the answer is no.
    WebDevice reconnected = emulator;
    reconnected.session = 6;
    auto again = authorize(reconnected, WebAccess::control);
    EXPECT_EQ(asked.size(), 2u);
    answer(false);
    EXPECT_EQ(*again, false);

    // Both rounds use the phone's same session 9 and both must ask, which takes the count of
    // questions from 2 to 4.
    for (int i = 0; i < 2; ++i) {
        auto view = authorize(phone, WebAccess::view);
        EXPECT_EQ(asked.back(), "A browser wants to see Ana's Pixel");
        answer(true);
        EXPECT_EQ(*view, true);
    }
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_EQ(WebGrantQuestion::of(phone, WebAccess::view).informative,
              "It will see everything on this screen until you disconnect the device or close the page.");
}

// Both requests are for the same device, session and access, yet the first page's refusal doesn't
// settle the second. Its question comes up only once the first is answered, and it can still be
// allowed.
TEST_F(WebGrantsTest, OneQuestionAtATime) {
    auto a = authorize(simulator, WebAccess::control);
    auto b = authorize(simulator, WebAccess::control);
    EXPECT_EQ(pending.size(), 1u);
    answer(false);
    EXPECT_EQ(*a, false);
    EXPECT_EQ(pending.size(), 1u) << "the waiting page gets a question of its own";
    EXPECT_FALSE(b->has_value());
    answer(true);
    EXPECT_EQ(*b, true);
}

TEST_F(WebGrantsTest, AClosedPageWithdrawsItsQuestionWhetherWaitingOrShown) {
    std::stop_source first, second, third;
    // All three requests wait at once, but just the first is on the window; the other two are
    // queued behind it.
    auto a = authorize(phone, WebAccess::view, first.get_token());
    auto b = authorize(phone, WebAccess::view, second.get_token());
    auto c = authorize(phone, WebAccess::view, third.get_token());
    ASSERT_EQ(asked.size(), 1u);

    second.request_stop(); // waiting: dropped without ever being shown
    main.poll();
    EXPECT_EQ(*b, false);
    EXPECT_EQ(dismissed, 0);

    first.request_stop(); // shown: taken off the window, and the next page's question comes up
    main.poll();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(*a, false);
    main.poll();
    EXPECT_EQ(asked.size(), 2u) << "the withdrawn waiting question was never put";
    EXPECT_FALSE(c->has_value());
    // The front of `pending` is still the first page's dismissed callback, so `answer` would call
    // the wrong one. The third page's question was added last.
    pending.back()(true);
    main.poll();
    EXPECT_EQ(*c, true);

    // Here the stop was requested before the call, so no question may flash up even for a moment.
    std::stop_source gone;
    gone.request_stop();
    EXPECT_EQ(*authorize(phone, WebAccess::view, gone.get_token()), false);
    EXPECT_EQ(asked.size(), 2u) << "a page already closed is not asked about";
}

// Each node gets the same frame, with its centre at x = 0.1 + 0.4 / 2 = 0.3 and y = 0.2 + 0.2 / 2
// = 0.3. The page test counts on that centre when it points at an element.
ControlNode node(std::string role, std::optional<std::string> label = {}, std::optional<std::string> id = {},
                 std::optional<std::string> value = {}, std::optional<std::string> nativeClass = {}) {
    ControlNode out;
    out.role = std::move(role);
    out.label = std::move(label);
    out.id = std::move(id);
    out.value = std::move(value);
    out.nativeClass = std::move(nativeClass);
    out.frame = {0.1, 0.2, 0.4, 0.2};
    return out;
}

// The root, 4999 rows and one nested text make 5001 nodes, of which 4000 are kept. In pre-order
// the window is 0, "row 0" is 1, its child "inside" is 2 and "row 1" is 3. The root has neither
// label nor value, so its label stays empty.
TEST(WebTree, FlattensInPreOrderWithinTheLimit) {
    ControlNode root = node("window");
    for (int i = 0; i < 4999; ++i) {
        root.children.push_back(node("cell", "row " + std::to_string(i)));
    }
    root.children[0].children.push_back(node("text", {}, {}, "inside"));
    WebTree tree(root, WebTree::limit);
    ASSERT_EQ(tree.nodes.size(), 4000u);
    auto page = tree.pageNodes();
    EXPECT_EQ(page[2].label, "inside") << "a child comes right after its parent; value stands in for a label";
    EXPECT_EQ(page[3999].i, 3999);
    EXPECT_EQ(page[0].label, std::nullopt);
}

// A selector uses the id if there is one, then the label or value together with the role, then the
// role with the native class. An index is added when several nodes match, counted from 0 in
// pre-order, so that the same node is found again.
TEST(WebTree, SelectorsFindThePickedNodeAgain) {
    ControlNode root = node("window");
    root.children = {node("button", {}, "save"),
                     node("button", "SAVE draft"),
                     node("button", "Save"),
                     node("button", "save all"),
                     node("button", {}, "save"),
                     node("text", "", "", "Total"),
                     node("image", {}, {}, {}, "UIImageView"),
                     node("image", {}, {}, {}, "UIImageView")};
    WebTree tree(root, WebTree::limit);
    struct Case {
        std::int64_t index;
        ControlSelector expected;
    } cases[] = {
        {1, {.id = "save", .index = 0}},
        {5, {.id = "save", .index = 1}},
        {3, {.text = "Save", .role = "button", .index = 1}},
        {6, {.text = "Total", .role = "text"}},
        {8, {.role = "image", .nativeClass = "UIImageView", .index = 1}},
        {0, {.role = "window"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tree.selector(c.index), c.expected) << c.index;
    }
    // The nine nodes are numbered 0 to 8, so 9 is the first number past the end.
    EXPECT_EQ(tree.selector(9), std::nullopt);
    EXPECT_EQ(tree.selector(-1), std::nullopt);
}

class WebPromptInboxTest : public ::testing::Test {
protected:
    // The process id keeps test processes running side by side out of each other's folders.
    fs::path home = fs::temp_directory_path() / ("web-inbox-" + std::to_string(::getpid()));
    fs::path file = WebPromptInbox::defaultFile(home);
    WebPromptInbox inbox{file};

    void TearDown() override { fs::remove_all(home); }

    // A prompt with fixed id, time and point, so the line expected on disk can be spelled out. The
    // request mixes quotes, which must be escaped, with a slash and a non-ASCII letter, which are
    // written as they are.
    static WebPointPrompt spot() {
        WebPointPrompt prompt;
        prompt.id = "0F8E0D1C-2B3A-4958-8776-655443322110";
        prompt.at = std::chrono::system_clock::time_point(std::chrono::seconds(1765700000));
        prompt.device = "S1";
        prompt.point = {0.5, 0.25};
        prompt.request = "make \"this\" / größer";
        return prompt;
    }
    static unsigned mode(const fs::path& path) {
        // lstat looks at the path itself and doesn't follow a link, so a link in place of the file
        // would not pass with its target's mode. The mask drops the file type and leaves the
        // permission bits.
        struct stat info { };
        ::lstat(path.c_str(), &info);
        return info.st_mode & 0777;
    }
    std::string contents() const {
        std::ifstream in(file);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// Each prompt is one JSON object on its own line, with its keys in alphabetical order. Optional
// parts that are empty, such as the selector and element of the first prompt, leave no key at all.
TEST_F(WebPromptInboxTest, CreatesAnOwnerOnlyFileAndAppendsSortedLines) {
    inbox.append(spot());
    EXPECT_EQ(mode(file.parent_path()), 0700u);
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(
        contents(),
        "{\"at\":\"2025-12-14T08:13:20Z\",\"device\":\"S1\",\"id\":\"0F8E0D1C-2B3A-4958-8776-"
        "655443322110\",\"point\":{\"x\":0.5,\"y\":0.25},\"request\":\"make \\\"this\\\" / größer\"}\n");
    auto element = spot();
    element.selector = ControlSelector{.role = "image"};
    element.element = WebPointPrompt::Element{"image", std::nullopt, {0.1, 0.2, 0.3, 0.4}};
    element.point = element.element->frame.center();
    ::chmod(file.c_str(), 0644);
    // The file has just been opened up to 0644. Appending must tighten an existing file again, not
    // only set the mode when it creates one.
    inbox.append(element);
    EXPECT_EQ(mode(file), 0600u);
    auto text = contents();
    auto second = text.substr(text.find('\n') + 1);
    EXPECT_NE(second.find(R"("element":{"frame":{"height":0.4,"width":0.3,"x":0.1,"y":0.2},"role":"image"})"),
              std::string::npos)
        << second;
    EXPECT_NE(second.find(R"("selector":{"role":"image"})"), std::string::npos);
}

TEST_F(WebPromptInboxTest, RefusesLinksAndAFullInbox) {
    // Nothing has been appended yet, so the folder must be made by hand before a link can be put
    // where the inbox file belongs.
    fs::create_directories(file.parent_path());
    const fs::path target = home / "elsewhere";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, file);
    try {
        inbox.append(spot());
        ADD_FAILURE() << "wrote through a link";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "The prompt inbox couldn't be opened.");
    }
    // Still the 4 bytes of "keep": the target was neither appended to nor truncated.
    EXPECT_EQ(fs::file_size(target), 4u);
    fs::remove(file);

    std::ofstream(file).close();
    // One byte below the cap the next append still succeeds, although its line ends past the cap.
    // The limit is therefore held against the size before writing, and the file may exceed it by
    // one record. The append after that is refused.
    fs::resize_file(file, WebPromptInbox::capacity - 1);
    inbox.append(spot());
    try {
        inbox.append(spot());
        ADD_FAILURE() << "wrote past the cap";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::busy);
        EXPECT_EQ(error.reason(), "The prompt inbox is full.");
    }
}

} // namespace
} // namespace obrisk

namespace obrisk {
namespace {

// Builds the same small tree for each snapshot. In pre-order the window is 0, the "Save" button 1
// and the "Total" text 2, which is what index 1 in the page's messages refers to.
struct TreeController : DeviceController {
    ControlDeviceKind kind() const override { return ControlDeviceKind::simulator; }
    boost::asio::awaitable<ControlNode> snapshot(std::stop_token) override {
        ControlNode root = node("window");
        root.children = {node("button", "Save"), node("text", "Total")};
        co_return root;
    }
};

// A page over the real server, with the session's main work run by the test thread between reads.
class WebPageSessionTest : public ::testing::Test {
protected:
    LoopMainExecutor main;
    VirtualClock clock;
    ExecutorPool pool{2};
    fs::path home = fs::temp_directory_path() / ("web-session-" + std::to_string(::getpid()));
    std::shared_ptr<NoDirectory> directory = std::make_shared<NoDirectory>();
    std::shared_ptr<WebHub> hub;
    std::unique_ptr<WebServer> server;
    std::uint16_t port = 0;

    // The server starts last, when the directory is filled and the hub is running, since a page
    // may connect as soon as the port is open.
    void SetUp() override {
        directory->list = {simulator, phone};
        directory->device = std::make_shared<TreeController>();
        hub = std::make_shared<WebHub>(main, clock, pool.executor(), directory, std::make_shared<Allow>(),
                                       std::make_shared<WebNoAgents>(),
                                       std::make_shared<WebPromptInbox>(WebPromptInbox::defaultFile(home)));
        hub->start();
        server = std::make_unique<WebServer>(
            WebServer::Reach::loopback(), WebServer::defaultPages(),
            [hub = hub](std::shared_ptr<WebConnection> connection) { WebViewer::attach(connection, hub); },
            &clock);
        port = server->start();
    }
    void TearDown() override {
        // The server stops first so that no new page can come in. The viewers leave the hub
        // through main work, which runs on this very thread, so it has to be pumped here; only
        // then can the count of live sources be expected to reach 0.
        server->stop();
        main.runUntil([&] { return hub->listeners.empty(); }, 5s);
        EXPECT_TRUE(main.runUntil([&] { return *directory->liveSources == 0; }, 5s))
            << "a stream outlived its page";
        server.reset();
        fs::remove_all(home);
    }

    std::unique_ptr<test::WebTestClient> open() {
        auto client = std::make_unique<test::WebTestClient>(port);
        const std::string host = "127.0.0.1:" + std::to_string(port);
        // The path carries the server's token, and Host and Origin both name the loopback address
        // and port the client connected to. The reply isn't read here: the client drops the
        // response head before it takes its first frame.
        client->write("GET /s/" + server->token() + "/ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" +
                      host +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        return client;
    }
    // The next message, running main work while waiting.
    JSONValue next(test::WebTestClient& client) {
        // Up to 2000 rounds of 5 ms, so it gives up after about ten seconds. Main work is polled
        // before each read, because the awaited message may depend on it.
        for (int i = 0; i < 2000; ++i) {
            main.poll();
            if (auto frame = client.tryFrame(5ms)) {
                return JSONValue::parse(std::string(frame->payload.begin(), frame->payload.end()));
            }
        }
        ADD_FAILURE() << "no message";
        return {};
    }
    // 0x81 marks a final text frame. The payload is masked, as WebSocket demands of clients.
    static void say(test::WebTestClient& client, std::string_view text) {
        client.writeBytes(test::WebTestClient::masked(0x81, text));
    }
    // A missing key and a value that isn't a string both give "<absent>", so a test can expect
    // absence by comparing text.
    static std::string field(const JSONValue& message, const char* key) {
        const JSONValue* value = message[key];
        return value && value->asString() ? *value->asString() : std::string("<absent>");
    }
};

// One page goes through a whole visit, and later steps lean on earlier ones: select and prompt
// name the snapshot number that the tree reply gave, and the second prompt is refused because of
// the first.
TEST_F(WebPageSessionTest, APageWatchesPointsPromptsAndDrives) {
    auto page = open();
    auto devices = next(*page);
    EXPECT_EQ(field(devices, "type"), "devices");
    EXPECT_EQ(devices["devices"]->asArray()->size(), 2u);

    say(*page, R"({"type":"subscribe","device":"S1"})");
    // A subscription is answered twice, first with "asking" and then with "live", even though
    // Allow agrees at once.
    EXPECT_EQ(field(next(*page), "phase"), "asking");
    auto live = next(*page);
    EXPECT_EQ(field(live, "phase"), "live");
    EXPECT_EQ(field(live, "device"), "S1");
    EXPECT_EQ(field(live, "driver"), "none");
    EXPECT_EQ(field(live, "agent"), "<absent>");

    say(*page, R"({"type":"tree"})");
    auto tree = next(*page);
    EXPECT_EQ(field(tree, "type"), "tree");
    EXPECT_EQ(*tree["snapshot"]->asInt(), 1);
    say(*page, R"({"type":"select","snapshot":1,"index":1})");
    auto selected = next(*page);
    EXPECT_EQ(field(*selected["selector"], "text"), "Save");
    // Index 1 exists, but no snapshot 7 was handed out, so the pick is refused instead of being
    // looked up in another tree.
    say(*page, R"({"type":"select","snapshot":7,"index":1})");
    EXPECT_EQ(field(next(*page), "message"), "The screen changed. Pick the element again.");

    say(*page, R"({"type":"prompt","snapshot":1,"index":1,"request":"  bigger please\r\n"})");
    auto sent = next(*page);
    ASSERT_EQ(field(sent, "type"), "promptSent");
    // Read only after "promptSent" has arrived, which must mean that the line is already on disk.
    std::ifstream inbox(WebPromptInbox::defaultFile(home));
    std::string line;
    std::getline(inbox, line);
    auto written = JSONValue::parse(line);
    EXPECT_EQ(field(written, "id"), field(sent, "id"));
    EXPECT_EQ(field(written, "request"), "bigger please");
    EXPECT_DOUBLE_EQ(*(*written["point"])["x"]->asDouble(), 0.3) << "the element's centre";
    // The virtual clock hasn't moved since the last prompt, so this one comes too soon. The 600 ms
    // that follow are enough to be heard again.
    say(*page, R"({"type":"prompt","x":0.5,"y":0.5,"request":"here"})");
    EXPECT_EQ(field(next(*page), "message"), "Sent just now. Wait a moment.");
    clock.advance(600ms);
    // Both the missing request and the x of 1.5 are wrong; the reply is about the request.
    say(*page, R"({"type":"prompt","x":1.5,"y":0.5})");
    EXPECT_EQ(field(next(*page), "message"), "Write a request of up to 4000 characters.");

    say(*page, R"({"type":"takeover"})");
    EXPECT_EQ(field(next(*page), "driver"), "you");
    EXPECT_EQ(hub->drivers.at("S1"), 1u);

    // Closing the page frees the device without a word to anyone.
    page.reset();
    // The closed socket is noticed by the server, and the viewer's removal then needs main work,
    // so the loop runs until the listener is gone.
    main.runUntil([&] { return hub->listeners.empty(); }, 5s);
    EXPECT_TRUE(hub->drivers.empty());
    // The page was viewer 1, and closing it doesn't hand that number back.
    EXPECT_EQ(hub->nextViewer, 2u);
}

} // namespace
} // namespace obrisk
