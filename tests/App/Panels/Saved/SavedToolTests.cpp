/*
 * Exercises a store of saved links and notifications kept in one JSON file, driven through the
 * same draft fields that a form fills in. Most tests set the drafts, ask the tool to add or
 * remove, and then compare the items in memory, the message left for the user and the file on
 * disk. The fixture gives each test a private folder and a clock it can set, and a second tool on
 * the same path plays the next run. Sending needs no drafts: a notification goes to a model's
 * gate, and the outcome is read from the message.
 */
#include "App/Panels/Saved/SavedTool.h"

#include "App/Model/FakeController.h"
#include "App/Model/ModelHarness.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace obrisk {
namespace {

using namespace modeltest;
using namespace std::chrono_literals;

// Members are built in the order they are declared: the path needs the folder, and the tool needs
// the path and the clock. The tool sits behind a pointer so that a test can swap in a fresh one
// that has loaded nothing yet.
struct SavedToolTest : ::testing::Test {
    PrivateFolder folder{"saved-tool"};
    // Nothing here creates the two folders in between, so the first write has to make them.
    std::filesystem::path file = folder.path() / "Obrisk" / "Devices" / "saved.json";
    VirtualClock clock;
    std::unique_ptr<SavedTool> tool = std::make_unique<SavedTool>(file, clock);

    void addLink(const std::string& text) {
        tool->linkDraft.set(text);
        tool->addLink();
    }
    // Sets all three fields on every call, because a save clears the title and body but leaves the
    // app, and a refusal leaves the form filled in.
    void addNotification(const std::string& app, const std::string& title, const std::string& body) {
        tool->notificationApp.set(app);
        tool->notificationTitle.set(title);
        tool->notificationBody.set(body);
        tool->addNotification();
    }
    // A second tool on the same file, as the next run of the app sees it.
    SavedItems reread() {
        // Reads through a tool of its own, so the result can't come from what `tool` holds in
        // memory.
        SavedTool next(file, clock);
        next.load();
        return next.items.get();
    }
};

TEST(SavedToolDefaults, TheFileIsInTheDataFolderAndCreatingTheToolTouchesNothing) {
    // The lookup answers for one variable only, which keeps the environment of the machine running
    // the test out of the path.
    Paths paths([](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_DATA_HOME") {
            return "/nonexistent/data";
        }
        return std::nullopt;
    });
    EXPECT_EQ(SavedTool::defaultFile(paths), "/nonexistent/data/Obrisk/Devices/saved.json");
    SavedTool tool("/nonexistent/data/Obrisk/Devices/saved.json");
    EXPECT_FALSE(tool.hasLoaded());
    EXPECT_FALSE(std::filesystem::exists("/nonexistent/data"));
}

TEST_F(SavedToolTest, LinksAreSavedAsTheAddressTheyOpenTitledByHostOrScheme) {
    struct Case {
        std::string typed;
        std::string url;
        std::string title;
    };
    // Surrounding white space goes, and an address without a scheme gets https. `localhost:8080`
    // could pass for a scheme and a path, yet it must be taken as a host, with the port left out
    // of the title. `mailto:` has no host, so the scheme becomes the title.
    for (const Case& c : std::vector<Case>{
             {"  example.com\n", "https://example.com", "example.com"},
             {"myapp://open/item?id=3", "myapp://open/item?id=3", "open"},
             {"mailto:someone@example.com", "mailto:someone@example.com", "mailto"},
             {"localhost:8080", "https://localhost:8080", "localhost"},
         }) {
        addLink(c.typed);
        ASSERT_FALSE(tool->items.get().links.empty()) << c.typed;
        // New links go to the front, so the one just added is first whatever the earlier cases
        // left behind.
        SavedLink newest = tool->items.get().links.front();
        EXPECT_EQ(newest.url, c.url) << c.typed;
        EXPECT_EQ(newest.title, c.title) << c.typed;
        EXPECT_EQ(tool->linkDraft.get(), "");
        EXPECT_EQ(tool->message.get(), std::nullopt);
    }
    EXPECT_EQ(tool->items.get().links.size(), 4u);
}

TEST_F(SavedToolTest, AnAddressSavedAlreadyOrNotAnAddressAddsNothing) {
    addLink("example.com");
    auto written = std::filesystem::last_write_time(file);
    // Leaves an old message standing, so that the check below shows a duplicate clears it.
    tool->message.set("earlier");

    // The first link was completed with https, so this is the same address. It counts as done
    // rather than refused: the draft is emptied and no message appears.
    addLink("https://example.com");
    EXPECT_EQ(tool->items.get().links.size(), 1u);
    EXPECT_EQ(tool->linkDraft.get(), "");
    EXPECT_EQ(tool->message.get(), std::nullopt);

    // Unlike the duplicate, a refused text stays in the draft so that it can be corrected.
    for (std::string refused : {"exa mple.com", "", "word"}) {
        addLink(refused);
        EXPECT_EQ(tool->message.get(), std::string(SavedTool::notAURL)) << refused;
        EXPECT_EQ(tool->linkDraft.get(), refused);
    }
    EXPECT_EQ(tool->items.get().links.size(), 1u);
    // The same write time as before shows that neither the duplicate nor the refusals wrote the
    // file.
    EXPECT_EQ(std::filesystem::last_write_time(file), written);
}

TEST_F(SavedToolTest, ANotificationNeedsAnAppAndATitleAndKeepsTheAppForTheNext) {
    // The app is judged after trimming, so three spaces count as none. The title is judged as
    // typed: an empty one is refused here, while two spaces pass further down.
    addNotification("   ", "Hi", "body");
    addNotification("com.example", "", "body");
    EXPECT_EQ(tool->message.get(), std::string(SavedTool::needsAppAndTitle));
    EXPECT_EQ(tool->notificationBody.get(), "body");
    EXPECT_TRUE(tool->items.get().notifications.empty());
    EXPECT_FALSE(std::filesystem::exists(file));

    addNotification("\t com.example ", "  ", "");
    ASSERT_EQ(tool->items.get().notifications.size(), 1u);
    SavedNotification saved = tool->items.get().notifications.front();
    EXPECT_EQ(saved.app, "com.example");
    EXPECT_EQ(saved.title, "  ");
    EXPECT_EQ(tool->message.get(), std::nullopt);
    // Only the saved copy is trimmed. The field keeps the tab and spaces as typed.
    EXPECT_EQ(tool->notificationApp.get(), "\t com.example ");
    EXPECT_EQ(tool->notificationTitle.get(), "");
    EXPECT_EQ(tool->notificationBody.get(), "");

    // The same form twice is saved twice.
    addNotification("com.example", "  ", "");
    EXPECT_EQ(tool->items.get().notifications.size(), 2u);
}

TEST_F(SavedToolTest, TheFileIsCompactNewestFirstWithUpperCaseIDsAndPythonReadsItBack) {
    addLink("example.com/a");
    addLink("myapp://deep/link");
    addNotification("com.example", "Title \"quoted\"", "line one\nline two é");
    addNotification("com.other", "Second", "");

    std::string bytes = readFile(file);
    // The line break inside the first body is written as an escape, so a raw one could only come
    // from the file's layout.
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    // Spans the end of the last link and the start of the first notification, which pins the order
    // of the two lists and the absence of spaces between tokens.
    EXPECT_NE(bytes.find("\"}],\"notifications\":[{\"id\":\""), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\"url\":\"myapp:\\/\\/deep\\/link\""), std::string::npos) << bytes;
    EXPECT_EQ(bytes.rfind("{\"links\":[{\"id\":\"", 0), 0u) << bytes;
    // `com.other` was added last, so it is at index 0. Taking its id from memory ties the entry in
    // the file to that very item.
    EXPECT_NE(bytes.find("{\"id\":\"" + tool->items.get().notifications[0].id.upperText() +
                         "\",\"app\":\"com.other\",\"title\":\"Second\",\"body\":\"\"}"),
              std::string::npos)
        << bytes;

    // One line per item, as Python's own reader sees the file: kind, id, then the fields in order.
    std::string script = "import json,sys\n"
                         "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                         "for l in d['links']: print('link',l['id'],l['title'],l['url'])\n"
                         "for n in d['notifications']: print('note',n['id'],n['app'],json.dumps(n['title']),"
                         "json.dumps(n['body']))\n";
    std::filesystem::path reader = folder.path() / "read.py";
    writeFile(reader, script);
    std::string output;
    // Python's errors join its output, so a failed read shows its traceback in the check's
    // message. If the pipe can't be opened, the output stays empty and the comparison below fails.
    if (FILE* pipe =
            ::popen(("python3 '" + reader.string() + "' '" + file.string() + "' 2>&1").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, n);
        }
        EXPECT_EQ(::pclose(pipe), 0) << output;
    }
    SavedItems items = tool->items.get();
    std::string expected = "link " + items.links[0].id.upperText() + " deep myapp://deep/link\n" + "link " +
                           items.links[1].id.upperText() + " example.com https://example.com/a\n" + "note " +
                           items.notifications[0].id.upperText() + " com.other \"Second\" \"\"\n" + "note " +
                           items.notifications[1].id.upperText() +
                           " com.example \"Title \\\"quoted\\\"\" \"line one\\nline two \\u00e9\"\n";
    EXPECT_EQ(output, expected);

    EXPECT_EQ(reread(), items);
}

TEST_F(SavedToolTest, TheFileIsReadOnceAndAReaderTakesAnyOrderAndPlainSlashes) {
    // The keys are in another order than the tool writes them, `extra` and `v` are not among its
    // fields, and one id is in lower case. All of it must load, with the id given back in upper
    // case.
    writeFile(
        file,
        R"({"notifications":[{"body":"b","title":"t","app":"a","id":"0b8f5c2e-1111-4222-8333-444455556666","extra":1}],)"
        R"("links":[{"url":"https://x.org/p","title":"x.org","id":"0B8F5C2E-1111-4222-8333-444455556667"}],"v":2})");
    tool->load();
    EXPECT_TRUE(tool->hasLoaded());
    ASSERT_EQ(tool->items.get().links.size(), 1u);
    EXPECT_EQ(tool->items.get().links[0].url, "https://x.org/p");
    ASSERT_EQ(tool->items.get().notifications.size(), 1u);
    EXPECT_EQ(tool->items.get().notifications[0].id.upperText(), "0B8F5C2E-1111-4222-8333-444455556666");

    // Emptying the file behind the tool's back shows whether a second load() reads it: the link
    // still being there means it did not.
    writeFile(file, R"({"links":[],"notifications":[]})");
    tool->load();
    EXPECT_EQ(tool->items.get().links.size(), 1u);
}

TEST_F(SavedToolTest, ADamagedFileLoadsNothingAndIsSetAsideBeforeTheFirstWrite) {
    struct Case {
        std::string name;
        std::string bytes;
    };
    // The first four are valid JSON of the wrong shape, so parsing alone doesn't catch them. The
    // last is cut off inside a list.
    for (
        const Case& c : std::vector<Case>{
            {"no notifications", R"({"links":[]})"},
            {"a body missing",
             R"({"links":[],"notifications":[{"id":"0B8F5C2E-1111-4222-8333-444455556666","app":"a","title":"t"}]})"},
            {"an id that is no UUID", R"({"links":[{"id":"7","title":"t","url":"u"}],"notifications":[]})"},
            {"a title of the wrong type",
             R"({"links":[{"id":"0B8F5C2E-1111-4222-8333-444455556666","title":3,"url":"u"}],"notifications":[]})"},
            {"not JSON", "{\"links\":["},
        }) {
        SCOPED_TRACE(c.name);
        // The clock is set to the same moment in every case, so a file set aside by the case
        // before would already hold the name this one needs.
        std::filesystem::remove_all(file.parent_path());
        writeFile(file, c.bytes);
        // A fixed time gives a file name that can be predicted: 3h, 4min and 5s become `030405`.
        clock.setWallTime(std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 3h + 4min + 5s);
        tool = std::make_unique<SavedTool>(file, clock);
        tool->load();
        EXPECT_TRUE(tool->items.get().links.empty());
        EXPECT_TRUE(tool->items.get().notifications.empty());
        // Loading is silent and leaves the bytes alone. The file is moved, and the user told, only
        // when a write is about to take its place.
        EXPECT_EQ(tool->message.get(), std::nullopt);
        EXPECT_EQ(readFile(file), c.bytes);

        addLink("example.com");
        std::filesystem::path aside = file.parent_path() / "saved.json.unreadable-20261216T030405Z";
        EXPECT_EQ(readFile(aside), c.bytes);
        ASSERT_TRUE(tool->message.get());
        EXPECT_NE(tool->message.get()->find("saved.json.unreadable-20261216T030405Z"), std::string::npos);
        EXPECT_EQ(reread().links.size(), 1u);

        // Set aside once: later writes just write.
        addLink("example.org");
        // Two entries: the new file and the one set aside. Anything more left behind by the second
        // write would make it three.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 2);
    }
}

TEST_F(SavedToolTest, AWriteBeforeTheFirstLoadKeepsWhatTheFileHeld) {
    addLink("example.com");
    // This tool has loaded nothing when the link is added. If it wrote just its own items, the
    // file would end up with one link, so it has to read the file first.
    tool = std::make_unique<SavedTool>(file, clock);
    addLink("example.org");
    ASSERT_EQ(reread().links.size(), 2u);
    EXPECT_EQ(reread().links[0].url, "https://example.org");
}

TEST_F(SavedToolTest, RemovingRewritesTheFileEvenWhenNothingMatched) {
    addLink("example.com");
    addNotification("com.example", "Hi", "");
    SavedLink link = tool->items.get().links.front();
    SavedNotification notification = tool->items.get().notifications.front();
    tool->remove(link);
    tool->remove(notification);
    EXPECT_EQ(reread(), SavedItems{});

    // The link is gone from the list already, so only a write that happens regardless can bring
    // the file back.
    std::filesystem::remove(file);
    tool->remove(link);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(tool->message.get(), std::nullopt);
}

TEST_F(SavedToolTest, AFailedWriteSaysSoAndKeepsTheChangeInMemory) {
    std::filesystem::create_directories(file.parent_path().parent_path());
    // With a plain file in the folder's place the folder can't be made, so the write fails
    // whatever rights the user running the test has.
    writeFile(file.parent_path(), "a file where the folder should be");
    addLink("example.com");
    ASSERT_TRUE(tool->message.get());
    EXPECT_EQ(tool->message.get()->rfind("Couldn't save: ", 0), 0u) << *tool->message.get();
    EXPECT_EQ(tool->items.get().links.size(), 1u);
}

// --- Sending --------------------------------------------------------------------------------------

TEST(SavedToolSend, SendingReportsTheOutcomeAndKeepsTheItem) {
    ModelHarness harness;
    DevicesModel& model = harness.make();
    PrivateFolder folder("saved-send");
    SavedTool tool(folder.path() / "saved.json");
    // Never added to the tool: send() works from the notification it is handed, not from the list.
    SavedNotification saved{UUID::random(), "com.example", "Hello", "There"};

    harness.run(tool.send(saved, model.gate()));
    EXPECT_EQ(tool.message.get(), "Connect a device first.");

    DeviceTarget row = simulatorRow("SIM-1", "iPhone 16");
    auto controller = std::make_shared<RecordingEnvironmentController>();
    harness.showLive(row, controller);

    harness.run(tool.send(saved, model.gate()));
    EXPECT_EQ(tool.message.get(), "Sent Hello");
    ASSERT_TRUE(controller->lastNotification);
    EXPECT_EQ(*controller->lastNotification, (ControlNotification{"com.example", "Hello", "There", {}}));

    // The error's own text becomes the message, replacing the `Sent Hello` of the send before.
    controller->failure = std::make_exception_ptr(ControlError::failed("com.example isn't installed."));
    harness.run(tool.send(saved, model.gate()));
    EXPECT_EQ(tool.message.get(), "com.example isn't installed.");
}

} // namespace
} // namespace obrisk
