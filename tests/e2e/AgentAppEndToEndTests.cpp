// The app started headless for agents, serving its real control socket over the central model and
// a testbed simulator, reached by the command-line tool from processes of its own: a session opens
// the simulator, taps it, takes a screenshot and closes it; SIGTERM ends the app in order and its
// reservations with it.

#include "AgentAppFixture.h"
#include "LoopbackPages.h"
#include "MovieProbe.h"
#include "OnPath.h"
#include "ShellSession.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;
using testing::frontmost;
using testing::ShellSession;
using testing::shown;

// The process serving the socket at `path`, as the kernel names the peer of a connection; -1 when
// nothing serves it.
pid_t servingProcess(const fs::path& path) {
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ucred peer{};
    socklen_t size = sizeof peer;
    bool served = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    ::close(descriptor);
    return served ? peer.pid : -1;
}

// Whether the process runs; it is not our child, so an ended one may stay a zombie for a while.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    auto state = line.rfind(')');
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z';
}

using AgentApp = testing::AgentAppFixture;

// The testbed daemons of this program leave their crash reports here (they take the environment of
// the test process, so it is set before any thread starts); each test clears it.
const fs::path& testbedCrashReports() {
    static const fs::path folder = [] {
        fs::path made = fs::temp_directory_path() / ("obrisk-e2e-crashes-" + std::to_string(::getpid()));
        ::setenv("OBRISK_TESTBED_CRASH_REPORTS", made.c_str(), 1);
        return made;
    }();
    return folder;
}
const bool crashReportsNamed = !testbedCrashReports().empty();

TEST_F(AgentApp, ClientsListAndDriveASimulatorThroughTheRealSocketAndSIGTERMEndsItInOrder) {
    auto app = launch();

    testing::ChildResult listed = client({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err << log;
    EXPECT_NE(listed.out.find("sim:" + phone.udid), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Agent Phone"), std::string::npos) << listed.out;

    // A session: the open goes through consent, the reservation store and the model's simulator
    // backend; the tap by the label on screen lands on the phone's Settings icon; the screenshot is
    // the phone's picture; closing the session lets the device go.
    fs::path shot = home.root / "shot.png";
    testing::ChildResult session =
        client({"shell", "sim:" + phone.udid},
               "tap --selector.text Settings\nscreenshot --format png --out " + shot.string() + "\n");
    EXPECT_EQ(session.status, 0) << session.out << session.err << log;
    EXPECT_EQ(testing::pngSize(shot), std::make_pair(1170u, 2532u))
        << "the phone's whole screen, upright: " << session.out << session.err;
    EXPECT_TRUE(eventually([&] { return frontmost(phone) == "com.apple.Preferences"; }))
        << "the tap opened the app under it: " << frontmost(phone);
    EXPECT_TRUE(eventually([&] { return PoolClaims::read(home.store()).empty(); }))
        << "the closed session's reservation is let go";

    // A launch with variables for the app goes through the app's own tool runner, which passes
    // them to the simulator's control tool; the phone's log says what the app was started with.
    testing::ChildResult launched = client({"launch", "sim:" + phone.udid, "--app", "com.apple.mobilenotes",
                                            "--environment.GREETING", "hello there"});
    EXPECT_EQ(launched.status, 0) << launched.out << launched.err << log;
    EXPECT_TRUE(eventually([&] {
        return readWholeFile(phone.logFile())
                   .value_or("")
                   .find("Launched com.apple.mobilenotes, environment GREETING=hello there") !=
               std::string::npos;
    })) << "the phone's log holds the launch with its variable";

    EXPECT_EQ(quitWith(*app, SIGTERM), 0) << log;
    EXPECT_FALSE(fs::exists(home.socket())) << "the socket goes with the app";
}

// An agent records the phone's home screen, which does not change, for about two seconds, and the
// recording ends each way a recording ends: the agent stops it, the agent goes without a word (its
// connection closes), the app is ended by SIGTERM. Each movie holds the picture for as long as the
// recording ran, as ffprobe reads it: from the start's answer to the ending's asking at least, and
// no longer than from the start's asking to the movie's being there.
TEST_F(AgentApp, AStillScreensRecordingLastsTheRecordedTimeHoweverItEnds) {
    auto app = launch();
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    const std::string device = "sim:" + phone.udid;
    // Records the still screen while the agent waits, in vain, for something to show on it, then
    // ends the recording by `end` and reads the movie.
    auto recordAndEnd = [&](const std::string& name,
                            const std::function<void(ShellSession&, const fs::path&)>& end) {
        SCOPED_TRACE(name);
        ShellSession agent(device, environment);
        const fs::path movie = home.root / (name + ".mov");
        const auto asked = Clock::now();
        auto started = agent.ask("record_start --path " + movie.string(), "\n");
        const auto answered = Clock::now();
        EXPECT_TRUE(started.err.empty()) << shown(started) << log;
        auto waited =
            agent.ask("wait --selector.text \"Nothing like this\" --timeoutMs 2000", "within 2000 ms");
        EXPECT_NE(waited.err.find("within 2000 ms"), std::string::npos) << shown(waited);
        const auto ending = Clock::now();
        end(agent, movie);
        const auto ended = Clock::now();
        MovieProbe probe = MovieProbe::read(movie);
        EXPECT_EQ(probe.codec, "h264");
        EXPECT_GE(probe.frames, 1);
        EXPECT_GE(probe.duration, seconds(answered, ending) - 0.1);
        EXPECT_LE(probe.duration, seconds(asked, ended) + 0.1);
    };
    // The reservation goes once the recording is finished.
    auto released = [&] { return eventually([&] { return PoolClaims::read(home.store()).empty(); }, 60s); };

    recordAndEnd("stopped", [&](ShellSession& agent, const fs::path& movie) {
        auto stopped = agent.ask("record_stop", movie.string());
        EXPECT_TRUE(stopped.holds) << shown(stopped);
        agent.end();
        EXPECT_TRUE(released());
    });
    recordAndEnd("gone", [&](ShellSession& agent, const fs::path&) {
        agent.endWith(SIGKILL);
        EXPECT_TRUE(released()) << log;
    });
    recordAndEnd("ended", [&](ShellSession& agent, const fs::path&) {
        EXPECT_EQ(quitWith(*app, SIGTERM), 0) << log;
        agent.end();
    });
}

// What an agent does first: its client finds no app serving the socket, starts one headless and
// talks to it; the app it started ends in order on SIGTERM.
TEST_F(AgentApp, AClientStartsTheAppHeadlessWhenNoneServes) {
    testing::ChildResult listed = client({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("Agent Phone"), std::string::npos) << listed.out;

    pid_t app = servingProcess(home.socket());
    ASSERT_GT(app, 0) << "the client's app serves the socket";
    ASSERT_EQ(::kill(app, SIGTERM), 0);
    auto limit = std::chrono::steady_clock::now() + 30s;
    while (running(app) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(running(app)) << "the app is still running after SIGTERM";
    EXPECT_FALSE(fs::exists(home.socket()));
}

// An app on the phone crashes: the report the device leaves among the host's crash reports is the
// simulator's, listed and read through the simulator's crash utilities, which the Crashes tab uses.
TEST_F(AgentApp, ACrashOfAnAppOnThePhoneIsListedAndReadAsTheSimulatorsReport) {
    ASSERT_TRUE(crashReportsNamed);
    fs::remove_all(testbedCrashReports());
    std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
        << R"({"agentsMayUseAllVirtualDevices": true, "crashReportsFolder": ")"
        << testbedCrashReports().string() << R"("})";
    auto app = launch();
    std::string device = "sim:" + phone.udid;

    testing::ChildResult session =
        client({"shell", device}, "tap --selector.text Alerts\ntap --selector.text Crash\n");
    EXPECT_EQ(session.status, 0) << session.out << session.err << log;
    testing::ChildResult listed;
    EXPECT_TRUE(eventually([&] {
        listed = client({"crashes", device});
        return listed.out.find("local.obrisk.testbed.Alerts") != std::string::npos;
    })) << listed.out
        << listed.err << log;
    std::smatch id;
    ASSERT_TRUE(std::regex_search(listed.out, id, std::regex(R"re("id"\s*:\s*"([0-9a-f]{64})")re")))
        << listed.out;
    testing::ChildResult read = client({"crash", device, "--id", id[1].str()});
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_NE(read.out.find("procPath"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("EXC_CRASH"), std::string::npos) << read.out;
    // The report is written before the process is ended, and its end reaches the phone after.
    EXPECT_TRUE(eventually([&] { return frontmost(phone) != "local.obrisk.testbed.Alerts"; }))
        << "the crashed app is gone: " << frontmost(phone) << "\n"
        << log;

    EXPECT_EQ(quitWith(*app, SIGTERM), 0) << log;
    fs::remove_all(testbedCrashReports());
}

// An agent reads the simulator's web pages with the command-line tool: opening an address in
// Safari lists its page first, beside the Notes app's web views, with the title its Chromium tab
// read from the test's server; the console holds the page's own lines and is read after a cursor; a
// page another inspector holds is refused; the tools a simulator lacks say so. Then the same three
// tools through the tool server.
TEST_F(AgentApp, AnAgentReadsSafarisPageAndAWebViewOfTheSimulatorThroughTheWebTools) {
    auto page = [](const std::string& name) {
        return testing::LoopbackPages::Page{
            "text/html",
            "<title>Shop " + name + "</title><script>console.log('Loaded', location.pathname)</script>"};
    };
    testing::LoopbackPages site(
        {{"/first", page("first")}, {"/second", page("second")}, {"/mcp", page("mcp")}});
    auto app = launch();
    const std::string device = "sim:" + phone.udid;

    testing::ChildResult opened = client({"web_open", device, "--url", site.url("/first")});
    EXPECT_EQ(opened.status, 0) << opened.out << opened.err << log;
    // The tab's Chromium starts with the inspector's first use: the title comes once it has loaded.
    // Each read is a process of its own, so they are half a second apart.
    testing::ChildResult pages = client({"web_pages", device});
    for (int read = 0; read < 60 && pages.out.find("\"title\":\"Shop first\"") == std::string::npos; ++read) {
        std::this_thread::sleep_for(500ms);
        pages = client({"web_pages", device});
    }
    EXPECT_NE(pages.out.find("\"title\":\"Shop first\""), std::string::npos) << pages.out << pages.err << log;
    const auto safari = pages.out.find("\"PID:4101#1\"");
    const auto notes = pages.out.find("\"PID:4202#1\"");
    EXPECT_NE(safari, std::string::npos) << pages.out;
    EXPECT_LT(safari, notes) << "Safari's page comes first: " << pages.out;
    EXPECT_NE(pages.out.find("\"browser\":\"Notes\""), std::string::npos) << pages.out;
    EXPECT_NE(pages.out.find(site.url("/first")), std::string::npos) << pages.out;

    // The page's line reaches the console once its script has run, which can be after its title.
    testing::ChildResult first;
    EXPECT_TRUE(eventually([&] {
        first = client({"web_console", device});
        return first.out.find("Loaded /first") != std::string::npos;
    })) << first.out
        << first.err << log;
    EXPECT_EQ(first.status, 0) << first.err << log;
    std::smatch cursor;
    ASSERT_TRUE(std::regex_search(first.out, cursor, std::regex(R"re("cursor"\s*:\s*([0-9]+))re")))
        << first.out;

    opened = client({"web_open", device, "--url", site.url("/second")});
    EXPECT_EQ(opened.status, 0) << opened.out << opened.err;
    testing::ChildResult after;
    EXPECT_TRUE(eventually([&] {
        after = client({"web_console", device, "--cursor", cursor[1].str()});
        return after.out.find("Loaded /second") != std::string::npos;
    })) << after.out
        << after.err;
    EXPECT_EQ(after.out.find("Loaded /first"), std::string::npos)
        << "nothing from before the cursor: " << after.out;

    testing::ChildResult held = client({"web_console", device, "--pageId", "PID:4202#2"});
    EXPECT_NE(held.status, 0);
    EXPECT_NE((held.out + held.err).find("Another Web Inspector is attached to that page."),
              std::string::npos)
        << held.out << held.err;

    const std::vector<std::pair<std::vector<std::string>, std::string>> lacking{
        {{"web_eval", device, "--expression", "0/0"}, "device_web_eval"},
        {{"web_screenshot", device}, "device_web_screenshot"},
        {{"web_network", device}, "device_web_network"},
    };
    for (const auto& [arguments, tool] : lacking) {
        testing::ChildResult refused = client(arguments);
        EXPECT_NE(refused.status, 0) << tool;
        EXPECT_NE((refused.out + refused.err).find("simulator has no verified " + tool + " implementation."),
                  std::string::npos)
            << refused.out << refused.err;
    }

    // Pages, opening and the console through the tool server, as an agent program calls them.
    const std::string node = testing::onPath("node");
    const fs::path tests = OBRISK_TESTS_DIR;
    if (!node.empty() && fs::exists(tests / "node_modules" / "@modelcontextprotocol" / "sdk")) {
        testing::ChildResult walked = testing::runChild(
            node, {(tests / "e2e" / "mcp-web.mjs").string(), bin("mcp"), device, site.url("/mcp"), "console"},
            {}, &environment, std::chrono::minutes(3));
        ASSERT_EQ(walked.status, 0) << walked.out << walked.err << log;
        const testing::NotedSteps noted(walked.out);
        for (const char* step : {"pages", "open", "listed", "console"}) {
            EXPECT_FALSE(noted.failed(step)) << step << ": " << noted.text(step);
        }
        EXPECT_NE(noted.text("pages").find(site.url("/second")), std::string::npos) << noted.text("pages");
        // The title and the console line are what the page's tab loaded from the test's server.
        EXPECT_NE(noted.text("listed").find("Shop mcp"), std::string::npos) << noted.text("listed");
        EXPECT_NE(noted.text("console").find("Loaded /mcp"), std::string::npos) << noted.text("console");
    } else {
        ADD_FAILURE() << "node and the tool server's client package are needed: run npm ci --prefix "
                      << tests;
    }

    EXPECT_EQ(quitWith(*app, SIGTERM), 0) << log;
}

// A crash of the shipped app leaves a report that names the frames it ended in, so the fault can be
// found from the report alone.
TEST_F(AgentApp, ACrashLeavesAReportThatNamesItsFrames) {
    auto app = launch();
    app->signal(SIGSEGV);
    EXPECT_EQ(app->wait(), 128 + SIGSEGV);
    std::string report;
    for (const auto& entry : fs::directory_iterator(home.root / "data" / "Obrisk" / "CrashReports")) {
        if (entry.path().extension() == ".crash") {
            std::ifstream file(entry.path());
            report.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    }
    EXPECT_NE(report.find("Signal: 11 (SIGSEGV)"), std::string::npos) << report;
    const std::size_t symbolized = report.find("\nSymbolized (");
    ASSERT_NE(symbolized, std::string::npos) << report;
    // The handler's own frame is always among them, named with its source file and line.
    EXPECT_NE(report.find("CrashHandler.cpp:", symbolized), std::string::npos) << report;
}

} // namespace
} // namespace obrisk
