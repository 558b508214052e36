#include "SimulatorDaemon.h"

#include "DaemonInbox.h"
#include "Platform/Simulator/TestbedDeviceSet.h"
#include "Platform/Simulator/TestbedScreen.h"
#include "Platform/Simulator/TestbedWire.h"
#include "RefreshGrid.h"
#include "Runtime/Clock.h"
#include "Runtime/Paths.h"
#include "TestbedApps.h"
#include "TestbedBoot.h"
#include "TestbedCrashReport.h"
#include "TestbedKnobs.h"
#include "TestbedLaunchd.h"
#include "TestbedLog.h"
#include "TestbedWebInspector.h"
#include "netdemo/NetDemoProcess.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrisk::testbed {

namespace fs = std::filesystem;

namespace {

using DaemonClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t daemonWorkspacePort = 1;
constexpr std::uint32_t daemonDigitizerPort = 2;
constexpr std::size_t daemonSlowReader = 8u << 20;
constexpr auto daemonFrameInterval = 16ms;
constexpr const char* daemonSpringBoardImage = "/System/Library/CoreServices/SpringBoard.app/SpringBoard";

struct DaemonConnection {
    int fd = -1;
    std::vector<std::uint8_t> in;
    // When the bytes of `in` came: each entry covers the bytes up to its end offset.
    std::vector<std::pair<std::size_t, DaemonClock::time_point>> arrivals;
    std::vector<std::uint8_t> out;
    bool subscribed = false;
    bool broken = false;
};

SimValue daemonElements(const PhoneElement& root) {
    SimValue::List flat;
    // Pre-order, children as indices into the same list.
    std::function<std::int64_t(const PhoneElement&)> add = [&](const PhoneElement& element) -> std::int64_t {
        auto index = static_cast<std::int64_t>(flat.size());
        flat.emplace_back();
        SimValue::List children;
        for (const auto& child : element.children) {
            children.emplace_back(add(child));
        }
        SimValue::Dictionary entry{
            {"automation", SimValue(element.automation)},
            {"traits", SimValue(static_cast<std::int64_t>(element.traits))},
            {"frame",
             SimValue(SimValue::List{SimValue(element.frame.x), SimValue(element.frame.y),
                                     SimValue(element.frame.width), SimValue(element.frame.height)})},
            {"enabled", SimValue(element.enabled)},
            {"focused", SimValue(element.focused)},
            {"selected", SimValue(element.selected)},
            {"children", SimValue(std::move(children))},
        };
        for (const auto& [key, text] :
             {std::pair{"label", &element.label}, std::pair{"value", &element.value},
              std::pair{"identifier", &element.identifier}, std::pair{"className", &element.className}}) {
            if (*text) {
                entry.emplace_back(key, SimValue(**text));
            }
        }
        flat[static_cast<std::size_t>(index)] = SimValue(std::move(entry));
        return index;
    };
    add(root);
    return SimValue(std::move(flat));
}

std::optional<PhoneOrientation> daemonOrientation(std::uint32_t code) {
    switch (code) {
    case 1:
        return PhoneOrientation::portrait;
    case 2:
        return PhoneOrientation::portraitUpsideDown;
    case 3:
        return PhoneOrientation::landscapeLeft;
    case 4:
        return PhoneOrientation::landscapeRight;
    default:
        return std::nullopt;
    }
}

std::uint32_t daemonWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, 4);
    return word;
}

} // namespace

struct SimulatorDaemon::State : PhoneHost {
    Options options;
    TestbedDeviceSet set;
    TestbedDevice device;
    std::unique_ptr<TestbedApps> apps;
    std::unique_ptr<TestbedLaunchd> launchd;
    int lockFd = -1;
    int listenFd = -1;
    int signalFd = -1;
    std::unique_ptr<TestbedScreenWriter> screen;
    std::vector<std::uint8_t> back;
    std::unique_ptr<Phone> phone;
    // Safari's page and the apps' web views, for web inspector clients; only while booted.
    std::unique_ptr<TestbedWebInspector> webInspector;
    // While a message is handled: when it reached the device; while timed behaviour runs: the time
    // up to which input was taken. The phone times presses by it, so a frame drawn or a slow call
    // answered between a touch's down and up never makes a tap a long press.
    std::optional<Phone::Clock::time_point> phoneTime;
    std::unique_ptr<DaemonInbox> inbox;
    std::map<int, DaemonConnection> connections;
    std::map<std::string, int> appPids;
    std::map<int, std::string> pidApps;
    bool stopping = false;
    // When frames are drawn (RefreshGrid.h), the refresh a pending change waits for, and whether a
    // call (not input) made the first change since the last frame: on a quiet screen that is drawn at
    // once, so the call's answer comes after the frame that shows it. A call made while input's change
    // waits leaves that change to its refresh.
    testbed::RefreshGrid refreshes{DaemonClock::now(), daemonFrameInterval};
    std::optional<DaemonClock::time_point> refreshDue;
    bool calledChange = false;
    std::uint32_t legacyIdentity = 0;
    bool legacyTouching = false;
    bool accessibilityLoaded = true;
    // How long each frame takes to draw, beyond the drawing itself (a slow machine, for tests).
    std::chrono::duration<double> drawDelay{0};
    std::map<std::string, std::string> notifyStates;
    std::map<std::string, bool> debugOptions;
    std::map<std::string, bool> privacy;
    std::optional<std::pair<double, double>> location;

    explicit State(Options given) : options(std::move(given)), set(options.deviceSet) { }

    // ---- PhoneHost ----
    int startApp(const std::string& bundleID) override { return spawnApp(bundleID, {}, {}); }

    void stopApp(const std::string& bundleID) override {
        if (auto found = appPids.find(bundleID); found != appPids.end()) {
            ::kill(found->second, SIGTERM);
        }
    }

    void appAction(const std::string& bundleID, const std::string& action) override {
        if (bundleID == NetDemoProcess::bundleID && action == "send") {
            if (auto found = appPids.find(bundleID); found != appPids.end()) {
                ::kill(found->second, SIGUSR1);
            }
        }
    }

    void log(const std::string& bundleID, const std::string& message) override {
        TestbedLogLine entry = logEntry(bundleID);
        entry.message = message;
        TestbedLog::append(device.logFile(), entry);
    }

    void logAll(const std::string& bundleID, const std::vector<PhoneLogLine>& lines) override {
        // The host's log has no warning level: a warning is a line of the default level.
        static constexpr const char* levels[] = {"Debug", "Info", "Default", "Error", "Fault"};
        const TestbedLogLine from = logEntry(bundleID);
        const auto now = obrisk::Clock::live().wallNow();
        std::vector<TestbedLog::Stamped> stamped;
        stamped.reserve(lines.size());
        for (const auto& line : lines) {
            TestbedLogLine entry = from;
            entry.level = levels[static_cast<int>(line.level)];
            entry.message = line.message;
            stamped.push_back({std::move(entry), now - std::chrono::milliseconds(line.lateMilliseconds)});
        }
        TestbedLog::append(device.logFile(), stamped);
    }

    // A log line's writer: the app's process, or SpringBoard's for an empty bundle id.
    TestbedLogLine logEntry(const std::string& bundleID) {
        TestbedLogLine entry;
        if (bundleID.empty()) {
            entry.process = daemonSpringBoardImage;
            entry.pid = ::getpid();
        } else {
            auto app = apps->find(bundleID);
            entry.process = app ? app->executablePath().string() : bundleID;
            auto pid = appPids.find(bundleID);
            entry.pid = pid == appPids.end() ? 0 : pid->second;
        }
        return entry;
    }

    // As the system's crash reporter does: the report goes to the host's crash report folder, then
    // the process ends (its end reaches the phone as any other).
    void crashed(const std::string& bundleID, const std::string& reason) override {
        auto app = apps->find(bundleID);
        auto pid = appPids.find(bundleID);
        if (app) {
            TestbedCrash crash{.processPath = app->executablePath(),
                               .processName = app->executable,
                               .bundleID = bundleID,
                               .version = app->version,
                               .pid = pid == appPids.end() ? 0 : pid->second,
                               .reason = reason};
            try {
                TestbedCrashReport::write(TestbedCrashReport::folder(), crash);
            } catch (const std::exception& failure) {
                log("",
                    std::string("Couldn't write the crash report of ") + bundleID + ": " + failure.what());
            }
        }
        if (pid != appPids.end()) {
            ::kill(pid->second, SIGKILL);
        }
    }

    int spawnApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment) {
        auto app = apps->find(bundleID);
        if (!app) {
            return 0;
        }
        if (auto running = appPids.find(bundleID); running != appPids.end()) {
            return running->second;
        }
        std::vector<std::string> argv{options.appProgram.string(),
                                      "--bundle",
                                      app->bundleID,
                                      "--name",
                                      app->displayName,
                                      "--image",
                                      app->executablePath().string(),
                                      "--log",
                                      device.logFile().string(),
                                      "--"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> envp{"HOME=" + apps->dataContainer(bundleID).string(),
                                      "TMPDIR=" + (apps->dataContainer(bundleID) / "tmp").string(),
                                      "SIMULATOR_UDID=" + device.udid};
        for (const auto& [name, value] : environment) {
            envp.push_back(name + "=" + value);
        }
        pid_t pid = 0;
        int failed = 0;
        if (bundleID == NetDemoProcess::bundleID) {
            // The network demo is a program of its own: it makes real requests and reports them to
            // the bridge its launch environment names (SKARVO_BRIDGE_URL).
            auto started = NetDemoProcess::start(
                {"--platform", "ios", "--simulator", "1", "--model", device.deviceTypeName()}, envp);
            failed = started ? 0 : ENOENT;
            pid = started ? started->release() : 0;
        } else {
            failed = testbedSpawn(argv, envp, false, pid);
        }
        if (failed != 0) {
            log("", "Couldn't start " + bundleID + ": " + std::strerror(failed));
            return 0;
        }
        appPids[bundleID] = pid;
        pidApps[pid] = bundleID;
        std::string said = "Launched " + bundleID;
        if (!arguments.empty()) {
            said += " with arguments";
            for (const auto& argument : arguments) {
                said += " " + argument;
            }
        }
        for (const auto& [name, value] : environment) {
            said += ", environment " + name + "=" + value;
        }
        log(bundleID, said);
        return pid;
    }

    // Ends an app's process and waits (up to two seconds) until it is gone.
    void endApp(const std::string& bundleID) {
        auto found = appPids.find(bundleID);
        if (found == appPids.end()) {
            return;
        }
        pid_t pid = found->second;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                reaped(pid);
                return;
            }
            ::usleep(10000);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        reaped(pid);
    }

    void reaped(pid_t pid) {
        auto found = pidApps.find(pid);
        if (found == pidApps.end()) {
            return;
        }
        std::string bundleID = found->second;
        pidApps.erase(found);
        appPids.erase(bundleID);
        phone->appEnded(bundleID);
    }

    void reapChildren() {
        for (;;) {
            pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
            if (pid <= 0) {
                return;
            }
            reaped(pid);
        }
    }

    void refreshApps() {
        std::vector<PhoneAppInfo> installed;
        for (const auto& app : apps->all()) {
            if (!app.isSystem) {
                installed.push_back(app.info());
            }
        }
        phone->setInstalledApps(std::move(installed));
    }

    // ---- setting up and tearing down ----
    void saveState(TestbedState state) {
        device.state = state;
        set.save(device);
    }

    bool setUp() {
        auto found = set.device(options.udid);
        if (!found) {
            std::cerr << "testbed-simulatord: no device " << options.udid << " in " << set.folder() << "\n";
            return false;
        }
        device = *found;
        lockFd = ::open(device.lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            std::cerr << "testbed-simulatord: " << device.udid << " is already running\n";
            return false;
        }
        saveState(TestbedState::booting);
        ensureFolder(device.logFile().parent_path(), 0700);
        ensureFolder(TestbedBoot::launchdStoreFolder(device.udid), 0700);
        launchd = std::make_unique<TestbedLaunchd>(
            TestbedLaunchd::runtimeRoot(), TestbedBoot::launchdStoreFolder(device.udid) / "disabled.plist",
            ::getpid());
        apps = std::make_unique<TestbedApps>(device);
        TestbedKnobs knobs = TestbedKnobs::read(set.folder());
        accessibilityLoaded = !knobs.accessibilityUnloaded;
        drawDelay = std::chrono::duration<double>(knobs.drawSeconds);

        Phone::Config config;
        config.host = this;
        config.now = [this] { return phoneTime ? *phoneTime : Phone::Clock::now(); };
        config.springBoardPID = static_cast<int>(::getpid());
        config.deviceName = device.name;
        phone = std::make_unique<Phone>(config);
        apps->ensureSystemApps(phone->apps(),
                               [](const PhoneAppInfo& app) { return Phone::iconPNG(app, 120); });
        refreshApps();

        std::random_device random;
        std::uint32_t surfaceID = (random() | 1u) & 0x7fffffffu;
        screen = std::make_unique<TestbedScreenWriter>(device.screenName(), 1170, 2532, surfaceID);
        back.assign(screen->bytesPerRow() * screen->height(), 0);

        sigset_t handledSignals;
        sigemptyset(&handledSignals);
        sigaddset(&handledSignals, SIGTERM);
        sigaddset(&handledSignals, SIGINT);
        sigaddset(&handledSignals, SIGCHLD);
        sigaddset(&handledSignals, SIGHUP);
        ::sigprocmask(SIG_BLOCK, &handledSignals, nullptr);
        signalFd = ::signalfd(-1, &handledSignals, SFD_CLOEXEC | SFD_NONBLOCK);
        std::signal(SIGPIPE, SIG_IGN);
        inbox = std::make_unique<DaemonInbox>();
        // Started once the signals are blocked, so its thread never takes the ones the loop reads.
        webInspector = std::make_unique<TestbedWebInspector>(device.runtimeVersion());
        if (!webInspector->start()) {
            std::cerr << "testbed-simulatord: the web inspector socket could not be made\n";
            webInspector.reset();
        }

        refreshes = testbed::RefreshGrid(DaemonClock::now(), daemonFrameInterval);
        render();
        listenFd = testbedListen(device.socket());
        ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
        saveState(TestbedState::booted);
        log("", "Device booted");
        return true;
    }

    void tearDown() {
        saveState(TestbedState::shuttingDown);
        std::vector<std::string> running;
        for (const auto& [bundle, pid] : appPids) {
            running.push_back(bundle);
        }
        for (const auto& bundle : running) {
            endApp(bundle);
        }
        inbox.reset();
        webInspector.reset();
        for (auto& [fd, connection] : connections) {
            ::close(fd);
        }
        connections.clear();
        if (listenFd >= 0) {
            ::close(listenFd);
            ::unlink(device.socket().c_str());
        }
        screen.reset();
        log("", "Device shut down");
        saveState(TestbedState::shutdown);
        if (lockFd >= 0) {
            ::close(lockFd);
        }
    }

    // ---- frames ----
    // Draws a frame when a change waits and its refresh has come.
    void refreshIfDue() {
        if (!phone->needsRender()) {
            return;
        }
        auto now = DaemonClock::now();
        if (calledChange && refreshes.quietAt(now)) {
            refreshes = testbed::RefreshGrid(now, daemonFrameInterval);
        } else {
            if (!refreshDue) {
                refreshDue = refreshes.dueAtOrAfter(now);
            }
            if (now < *refreshDue) {
                return;
            }
            refreshes.drew(*refreshDue);
        }
        refreshDue.reset();
        calledChange = false;
        render();
    }

    void render() {
        phone->render(back.data(), screen->width(), screen->height(), screen->bytesPerRow());
        if (drawDelay.count() > 0) {
            std::this_thread::sleep_for(drawDelay);
        }
        screen->publish(back.data());
        std::vector<std::uint8_t> payload;
        TestbedWire::putLong(payload, screen->frame());
        TestbedWire::putWord(payload, screen->surfaceID());
        TestbedWire::putWord(payload, screen->seed());
        auto frame = TestbedWire::frame(TestbedFrameKind::frame, payload);
        for (auto& [fd, connection] : connections) {
            if (connection.subscribed && connection.out.size() < (1u << 20)) {
                connection.out.insert(connection.out.end(), frame.begin(), frame.end());
            }
        }
    }

    // ---- connections ----
    void reply(DaemonConnection& connection, TestbedFrameKind kind,
               const std::vector<std::uint8_t>& payload) {
        auto frame = TestbedWire::frame(kind, payload);
        connection.out.insert(connection.out.end(), frame.begin(), frame.end());
    }

    void accept() {
        for (;;) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                return;
            }
            ucred peer{};
            socklen_t size = sizeof peer;
            // Only the device's own user drives it.
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
                ::close(fd);
                continue;
            }
            connections[fd].fd = fd;
            inbox->add(fd);
        }
    }

    // Handles what came on a connection, each message at the time it reached the device.
    void readFrom(DaemonConnection& connection, DaemonInbox::Arrivals arrivals) {
        for (auto& piece : arrivals.pieces) {
            connection.in.insert(connection.in.end(), piece.bytes.begin(), piece.bytes.end());
            connection.arrivals.emplace_back(connection.in.size(), piece.arrived);
        }
        if (arrivals.ended) {
            connection.broken = true;
        }
        std::size_t offset = 0;
        while (connection.in.size() - offset >= 5) {
            const std::uint8_t* head = connection.in.data() + offset;
            std::uint32_t length = head[0] | head[1] << 8 | head[2] << 16 | std::uint32_t(head[3]) << 24;
            if (length == 0 || length > TestbedWire::maxPayload + 1) {
                connection.broken = true;
                return;
            }
            if (connection.in.size() - offset < 4 + std::size_t{length}) {
                break;
            }
            auto kind = static_cast<TestbedFrameKind>(head[4]);
            std::span<const std::uint8_t> payload(head + 5, length - 1);
            offset += 4 + length;
            // A message arrived with the piece that held its last byte.
            auto came = std::find_if(connection.arrivals.begin(), connection.arrivals.end(),
                                     [&](const auto& mark) { return mark.first >= offset; });
            phoneTime = came == connection.arrivals.end() ? DaemonClock::now() : came->second;
            try {
                handle(connection, kind, payload);
            } catch (const std::exception& error) {
                log("", std::string("Dropped a malformed request: ") + error.what());
            }
            phoneTime.reset();
        }
        connection.in.erase(connection.in.begin(),
                            connection.in.begin() + static_cast<std::ptrdiff_t>(offset));
        std::erase_if(connection.arrivals, [&](const auto& mark) { return mark.first <= offset; });
        for (auto& mark : connection.arrivals) {
            mark.first -= offset;
        }
    }

    void writeTo(DaemonConnection& connection) {
        while (!connection.out.empty()) {
            ssize_t sent = ::send(connection.fd, connection.out.data(), connection.out.size(),
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                connection.out.erase(connection.out.begin(), connection.out.begin() + sent);
                continue;
            }
            if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                break;
            }
            connection.broken = true;
            return;
        }
        if (connection.out.size() > daemonSlowReader) {
            connection.broken = true;
        }
    }

    void handle(DaemonConnection& connection, TestbedFrameKind kind, std::span<const std::uint8_t> payload) {
        TestbedWire::Reader reader(payload);
        switch (kind) {
        case TestbedFrameKind::call: {
            std::uint32_t id = reader.word();
            const bool changed = phone->needsRender();
            SimCallResult result;
            try {
                TestbedCall call = reader.call();
                result = std::visit([&](const auto& request) { return answer(request); }, call);
            } catch (const TestbedWireError& error) {
                result.error = error.what();
            }
            calledChange = calledChange || (!changed && phone->needsRender());
            // Written straight behind what the connection still has to send: an element tree's
            // answer is large, and every copy of it costs.
            std::vector<std::uint8_t>& out = connection.out;
            const std::size_t head = out.size();
            TestbedWire::putWord(out, 0);
            out.push_back(static_cast<std::uint8_t>(TestbedFrameKind::reply));
            TestbedWire::putWord(out, id);
            TestbedWire::putValue(out, result.result);
            out.push_back(result.error ? 1 : 0);
            TestbedWire::putValue(out, result.error ? SimValue(*result.error) : SimValue());
            std::vector<std::uint8_t> length;
            TestbedWire::putWord(length, static_cast<std::uint32_t>(out.size() - head - 4));
            std::copy(length.begin(), length.end(), out.begin() + static_cast<std::ptrdiff_t>(head));
            return;
        }
        case TestbedFrameKind::input:
            std::visit([&](const auto& event) { take(event); }, reader.input());
            return;
        case TestbedFrameKind::barrier: {
            // Everything sent before the barrier has been taken by now: the loop is serial.
            std::vector<std::uint8_t> out;
            TestbedWire::putWord(out, reader.word());
            out.push_back(0);
            reply(connection, TestbedFrameKind::barrierAnswer, out);
            return;
        }
        case TestbedFrameKind::legacyInput:
            std::visit([&](const auto& event) { take(event); }, reader.legacyInput());
            return;
        case TestbedFrameKind::port: {
            std::uint32_t id = reader.word();
            const bool changed = phone->needsRender();
            int code = port(reader.rest());
            calledChange = calledChange || (!changed && phone->needsRender());
            std::vector<std::uint8_t> out;
            TestbedWire::putWord(out, id);
            TestbedWire::putWord(out, static_cast<std::uint32_t>(code));
            reply(connection, TestbedFrameKind::portAnswer, out);
            return;
        }
        case TestbedFrameKind::subscribe:
            connection.subscribed = true;
            return;
        default:
            return;
        }
    }

    // ---- input: one handler per kind of event ----
    void take(const SimTouch& touch) {
        PhoneTouchPhase phase = touch.phase == SimTouchPhase::down ? PhoneTouchPhase::down
                                : touch.phase == SimTouchPhase::up ? PhoneTouchPhase::up
                                                                   : PhoneTouchPhase::move;
        phone->touch(phase, phone->fromPanel(touch.point.x, touch.point.y), touch.edge == SimEdge::bottom);
    }

    void take(const SimKeyboardKey& key) { phone->key(key.usage, key.pressed); }

    void take(const SimButton& button) { usage(button.page, button.usage, button.pressed); }

    // The phone has no crown.
    void take(const SimCrownTurn&) { }

    void usage(std::uint32_t page, std::uint32_t code, bool down) {
        if (page == 7) {
            phone->key(code, down);
            return;
        }
        if (page != 12) {
            return;
        }
        switch (code) {
        case 64:
            phone->button(PhoneButton::home, down);
            return;
        case 48:
            phone->button(PhoneButton::lock, down);
            return;
        case 233:
            phone->button(PhoneButton::volumeUp, down);
            return;
        case 234:
            phone->button(PhoneButton::volumeDown, down);
            return;
        default:
            return;
        }
    }

    void take(const SimLegacyTouch& touch) {
        PhoneTouchPhase phase;
        if (touch.lifted) {
            phase = PhoneTouchPhase::up;
            legacyTouching = false;
        } else if (!legacyTouching || touch.identity != legacyIdentity) {
            phase = PhoneTouchPhase::down;
            legacyTouching = true;
            legacyIdentity = touch.identity;
        } else {
            phase = PhoneTouchPhase::move;
        }
        phone->touch(phase, phone->fromPanel(touch.point.x, touch.point.y), touch.edge);
    }

    void take(const SimLegacyButton& button) {
        phone->button(button.code == 0 ? PhoneButton::home : PhoneButton::lock, button.pressed);
    }

    void take(const SimLegacyUsage& event) { usage(event.page, event.usage, event.pressed); }

    int port(std::span<const std::uint8_t> message) {
        // The rotation message: id 123, event word 0x20032, the orientation code at 76.
        if (message.size() < 80 || daemonWord(message, 20) != 123 || daemonWord(message, 24) != 0x20032) {
            return 0x10000003;
        }
        if (auto orientation = daemonOrientation(daemonWord(message, 76))) {
            phone->setOrientation(*orientation);
            log("", "Device rotated");
        }
        return 0;
    }

    // ---- calls: one answer per kind of request ----
    SimCallResult answer(const TestbedCalls::Lookup& call);
    SimCallResult answer(const TestbedCalls::InstalledApps& call);
    SimCallResult answer(const TestbedCalls::ApplicationProperties& call);
    SimCallResult answer(const TestbedCalls::OpenURL& call);
    SimCallResult answer(const TestbedCalls::SetLocation& call);
    SimCallResult answer(const TestbedCalls::ClearLocation& call);
    SimCallResult answer(const TestbedCalls::SetInterfaceStyle& call);
    SimCallResult answer(const TestbedCalls::SetPrivacy& call);
    SimCallResult answer(const TestbedCalls::SetDebugOption& call);
    SimCallResult answer(const TestbedCalls::AccessibilitySnapshot& call);
    SimCallResult answer(const TestbedCalls::EnableAccessibility& call);
    SimCallResult answer(const TestbedCalls::SimulatedLocation& call);
    SimCallResult answer(const TestbedCalls::Launch& call);
    SimCallResult answer(const TestbedCalls::Terminate& call);
    SimCallResult answer(const TestbedCalls::Install& call);
    SimCallResult answer(const TestbedCalls::Uninstall& call);
    SimCallResult answer(const TestbedCalls::Pasteboard& call);
    SimCallResult answer(const TestbedCalls::SetPasteboard& call);
    SimCallResult answer(const TestbedCalls::StatusBar& call);
    SimCallResult answer(const TestbedCalls::ClearStatusBar& call);
    SimCallResult answer(const TestbedCalls::Interface& call);
    SimCallResult answer(const TestbedCalls::Push& call);
    SimCallResult answer(const TestbedCalls::Notify& call);
    SimCallResult answer(const TestbedCalls::NotifyGet& call);
    SimCallResult answer(const TestbedCalls::NotifySet& call);
    SimCallResult answer(const TestbedCalls::Launchd& call);
    SimCallResult answer(const TestbedCalls::LaunchctlList& call);
    SimCallResult answer(const TestbedCalls::Kickstart& call);
    SimCallResult answer(const TestbedCalls::Privacy& call);
    SimCallResult answer(const TestbedCalls::Frontmost& call);
    SimCallResult answer(const TestbedCalls::WebInspectorSocket& call);
    SimCallResult answer(const TestbedCalls::Shutdown& call);
    // An app's property dictionary, as the runtime lists it.
    SimValue::Dictionary appProperties(const TestbedApp& app);

    void run() {
        while (!stopping) {
            std::vector<pollfd> polled{
                {signalFd, POLLIN, 0}, {listenFd, POLLIN, 0}, {inbox->readyFD(), POLLIN, 0}};
            // The inbox reads the connections; the loop waits on them only to write.
            for (auto& [fd, connection] : connections) {
                if (!connection.out.empty()) {
                    polled.push_back({fd, POLLOUT, 0});
                }
            }
            auto now = DaemonClock::now();
            auto wake = now + 1s;
            if (auto deadline = phone->nextDeadline()) {
                wake = std::min(wake, *deadline);
            }
            if (phone->needsRender()) {
                if (!refreshDue) {
                    refreshDue = refreshes.dueAtOrAfter(now);
                }
                wake = std::min(wake, *refreshDue);
            }
            // To the microsecond, rounded up: a wake a little early would find the frame not yet due
            // and spin, one rounded to the millisecond would draw up to a millisecond after its refresh.
            auto timeout =
                std::max<long long>(0, std::chrono::ceil<std::chrono::microseconds>(wake - now).count());
            const timespec wait{static_cast<time_t>(timeout / 1'000'000),
                                static_cast<long>(timeout % 1'000'000) * 1000};
            int ready = ::ppoll(polled.data(), polled.size(), &wait, nullptr);
            if (ready < 0 && errno != EINTR) {
                break;
            }
            if (polled[0].revents & POLLIN) {
                signalfd_siginfo info{};
                while (::read(signalFd, &info, sizeof info) == sizeof info) {
                    if (info.ssi_signo == SIGCHLD) {
                        reapChildren();
                    } else {
                        stopping = true;
                    }
                }
            }
            if (polled[1].revents & POLLIN) {
                accept();
            }
            DaemonInbox::Taken taken = inbox->take();
            for (auto& [fd, arrivals] : taken.connections) {
                if (auto found = connections.find(fd); found != connections.end()) {
                    readFrom(found->second, std::move(arrivals));
                }
            }
            // Input that came after the take is not handled yet, so timed behaviour runs only up to
            // it: a finger lifted before a long press was due is never taken for one that was held.
            phoneTime = taken.at;
            phone->advance();
            phoneTime.reset();
            refreshIfDue();
            for (auto it = connections.begin(); it != connections.end();) {
                writeTo(it->second);
                if (it->second.broken) {
                    inbox->remove(it->first);
                    ::close(it->first);
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Answers already queued (the shutdown call's among them) still go out.
        for (auto& [fd, connection] : connections) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            testbedSendAll(fd, connection.out);
        }
    }
};

namespace {

SimCallResult daemonOK() {
    return {SimValue(true), std::nullopt};
}

SimCallResult daemonRefusal(std::string reason) {
    return {SimValue(false), std::move(reason)};
}

} // namespace

// ---- the runtime's own methods ----

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::Lookup& call) {
    if (call.service == "PurpleWorkspacePort") {
        return {SimValue(std::int64_t{daemonWorkspacePort}), std::nullopt};
    }
    if (call.service == "com.apple.coredevice.feature.remote.hid.digitizer") {
        return {SimValue(std::int64_t{daemonDigitizerPort}), std::nullopt};
    }
    return {SimValue(0), std::nullopt};
}

SimValue::Dictionary SimulatorDaemon::State::appProperties(const TestbedApp& app) {
    SimValue::Dictionary properties{
        {"CFBundleIdentifier", SimValue(app.bundleID)},
        {"CFBundleDisplayName", SimValue(app.displayName)},
        {"CFBundleName", SimValue(app.bundleName.empty() ? app.displayName : app.bundleName)},
        {"CFBundleExecutable", SimValue(app.executable)},
        {"ApplicationType", SimValue(app.isSystem ? "System" : "User")},
        {"Path", SimValue(app.bundlePath.string())},
        {"DataContainer", SimValue(apps->dataContainer(app.bundleID).string())},
    };
    if (!app.version.empty()) {
        properties.emplace_back("CFBundleShortVersionString", SimValue(app.version));
    }
    if (!app.build.empty()) {
        properties.emplace_back("CFBundleVersion", SimValue(app.build));
    }
    return properties;
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::InstalledApps&) {
    SimValue::Dictionary table;
    for (const auto& app : apps->all()) {
        table.emplace_back(app.bundleID, SimValue(appProperties(app)));
    }
    return {SimValue(std::move(table)), std::nullopt};
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::ApplicationProperties& call) {
    for (const auto& app : apps->all()) {
        if (app.bundleID == call.bundleID) {
            return {SimValue(appProperties(app)), std::nullopt};
        }
    }
    return {SimValue(), "No app with the bundle ID " + call.bundleID + " is installed."};
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::OpenURL& call) {
    if (phone->openURL(call.url)) {
        if (webInspector && phone->frontmost() && phone->frontmost()->bundleID == "com.apple.mobilesafari") {
            webInspector->openInSafari(call.url);
        }
        return daemonOK();
    }
    return daemonRefusal("The operation couldn’t be completed. No app handles " + call.url + ".");
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::SetLocation& call) {
    if (std::fabs(call.latitude) > 90 || std::fabs(call.longitude) > 180) {
        return daemonRefusal("The coordinates are out of range.");
    }
    location = std::make_pair(call.latitude, call.longitude);
    log("", "Simulated location set");
    return daemonOK();
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::ClearLocation&) {
    location.reset();
    return daemonOK();
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::SetInterfaceStyle& call) {
    if (call.style != 1 && call.style != 2) {
        return daemonRefusal("Unknown interface style.");
    }
    phone->setAppearance(call.style == 2 ? PhoneAppearance::dark : PhoneAppearance::light);
    return daemonOK();
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::SetPrivacy& call) {
    privacy[call.service + " " + call.bundleID] = call.granted;
    return daemonOK();
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::SetDebugOption& call) {
    debugOptions[call.option] = call.enabled;
    return daemonOK();
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::AccessibilitySnapshot& call) {
    if (!accessibilityLoaded) {
        return {SimValue(), std::nullopt};
    }
    std::optional<int> pid;
    if (call.pid) {
        pid = static_cast<int>(*call.pid);
    }
    auto tree = phone->elementTree(pid);
    if (!tree) {
        return {SimValue(), std::nullopt};
    }
    std::string bundle = "com.apple.springboard";
    int owner = pid.value_or(0);
    if (!pid) {
        auto front = phone->frontmost();
        bundle = front->bundleID;
        owner = front->pid;
    } else {
        for (const auto& running : phone->running()) {
            if (running.pid == *pid) {
                bundle = running.bundleID;
            }
        }
    }
    return {SimValue(SimValue::Dictionary{{"bundle", SimValue(bundle)},
                                          {"pid", SimValue(std::int64_t{owner})},
                                          {"elements", daemonElements(*tree)}}),
            std::nullopt};
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::EnableAccessibility&) {
    accessibilityLoaded = true;
    return daemonOK();
}

// ---- what the simctl stand-in and the tests ask of a running device ----

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::SimulatedLocation&) {
    if (!location) {
        return {SimValue(), std::nullopt};
    }
    return {SimValue(SimValue::List{SimValue(location->first), SimValue(location->second)}), std::nullopt};
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::Launch& call) {
    if (!apps->find(call.bundleID)) {
        return {SimValue(), "The application “" + call.bundleID + "” is not installed."};
    }
    if (call.restart) {
        endApp(call.bundleID);
    }
    std::map<std::string, std::string> environment(call.environment.begin(), call.environment.end());
    int pid = spawnApp(call.bundleID, call.arguments, environment);
    if (pid <= 0) {
        return {SimValue(), "The application “" + call.bundleID + "” couldn’t be launched."};
    }
    phone->appStarted(call.bundleID, pid, true);
    return {SimValue(std::int64_t{pid}), std::nullopt};
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::Terminate& call) {
    if (!appPids.contains(call.bundleID)) {
        return {SimValue(), "found nothing to terminate"};
    }
    endApp(call.bundleID);
    return daemonOK();
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::Install& call) {
    try {
        TestbedApp installed = apps->install(call.path);
        endApp(installed.bundleID);
        refreshApps();
        log("", "Installed " + installed.bundleID);
        return {SimValue(installed.bundleID), std::nullopt};
    } catch (const std::exception& error) {
        return {SimValue(), error.what()};
    }
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::Uninstall& call) {
    endApp(call.bundleID);
    bool removed = apps->uninstall(call.bundleID);
    refreshApps();
    return {SimValue(removed), std::nullopt};
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::Pasteboard&) {
    return {SimValue(phone->pasteboard()), std::nullopt};
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::SetPasteboard& call) {
    phone->setPasteboard(call.text);
    return daemonOK();
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::StatusBar& call) {
    auto narrow = [](std::optional<std::int64_t> value) {
        return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
    };
    PhoneStatusBar bar{.time = call.time,
                       .batteryPercent = narrow(call.batteryLevel),
                       .charging = call.charging,
                       .wifiBars = narrow(call.wifiBars),
                       .cellBars = narrow(call.cellularBars),
                       .operatorName = call.operatorName,
                       .dataNetwork = call.dataNetwork};
    phone->setStatusBar(bar);
    return daemonOK();
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::ClearStatusBar&) {
    phone->clearStatusBar();
    return daemonOK();
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::Interface& call) {
    const std::string value = call.value.value_or("");
    if (call.option == "appearance") {
        if (call.value) {
            if (value != "light" && value != "dark") {
                return {SimValue(), "Unknown appearance " + value + "."};
            }
            phone->setAppearance(value == "dark" ? PhoneAppearance::dark : PhoneAppearance::light);
        }
        return {SimValue(phone->appearance() == PhoneAppearance::dark ? "dark" : "light"), std::nullopt};
    }
    if (call.option == "content_size") {
        if (call.value) {
            phone->setContentSize(value);
        }
        return {SimValue(phone->contentSize()), std::nullopt};
    }
    if (call.option == "increase_contrast") {
        if (call.value) {
            if (value != "enabled" && value != "disabled") {
                return {SimValue(), "Unknown contrast setting " + value + "."};
            }
            phone->setIncreaseContrast(value == "enabled");
        }
        return {SimValue(phone->increaseContrast() ? "enabled" : "disabled"), std::nullopt};
    }
    return {SimValue(), "Unknown option " + call.option + "."};
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::Push& call) {
    phone->postNotification({call.bundleID, call.title, call.subtitle, call.body});
    log(call.bundleID, "Received a notification");
    return daemonOK();
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::Notify& call) {
    if (call.name == "com.apple.UIKit.SimulatorShake") {
        phone->shake();
    }
    log("", "Posted " + call.name);
    return daemonOK();
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::NotifyGet& call) {
    auto found = notifyStates.find(call.name);
    return {SimValue(found == notifyStates.end() ? std::string("0") : found->second), std::nullopt};
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::NotifySet& call) {
    notifyStates[call.name] = call.state;
    return daemonOK();
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::Launchd& call) {
    SimCallResult listing = answer(TestbedCalls::LaunchctlList{});
    TestbedLaunchd::Reply reply =
        launchd->run(call.words, listing.result.asText() ? *listing.result.asText() : "");
    return {SimValue(SimValue::List{SimValue(reply.status), SimValue(reply.output)}), std::nullopt};
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::LaunchctlList&) {
    std::string listing = "PID\tStatus\tLabel\n";
    listing += std::to_string(::getpid()) + "\t0\tcom.apple.SpringBoard\n";
    listing += "-\t0\tcom.apple.backboardd\n";
    for (const auto& [bundle, pid] : appPids) {
        listing += std::to_string(pid) + "\t0\tUIKitApplication:" + bundle + "[" +
                   std::to_string(pid % 0xffff) + "]\n";
    }
    return {SimValue(listing), std::nullopt};
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::Kickstart& call) {
    // Restarting the input service drops every touch in progress and closes the running apps.
    std::vector<std::string> running;
    for (const auto& [bundle, pid] : appPids) {
        running.push_back(bundle);
    }
    for (const auto& bundle : running) {
        endApp(bundle);
    }
    notifyStates["com.apple.coredevice.dtuhidd.active"] = "0";
    log("", "Restarted " + call.label);
    return daemonOK();
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::Privacy& call) {
    if (call.action == "reset") {
        for (auto it = privacy.begin(); it != privacy.end();) {
            bool matches = (call.service == "all" || it->first.starts_with(call.service + " ")) &&
                           (call.bundleID.empty() || it->first.ends_with(" " + call.bundleID));
            it = matches ? privacy.erase(it) : std::next(it);
        }
    } else {
        privacy[call.service + " " + call.bundleID] = call.action == "grant";
    }
    return daemonOK();
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::Frontmost&) {
    auto front = phone->frontmost();
    return {SimValue(SimValue::Dictionary{{"bundle", SimValue(front->bundleID)},
                                          {"pid", SimValue(std::int64_t{front->pid})}}),
            std::nullopt};
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::WebInspectorSocket&) {
    if (!webInspector) {
        return {SimValue(), "The web inspector is not running."};
    }
    return {SimValue(webInspector->socketPath().string()), std::nullopt};
}

SimCallResult SimulatorDaemon::State::answer(const TestbedCalls::Shutdown&) {
    stopping = true;
    return daemonOK();
}

SimulatorDaemon::SimulatorDaemon(Options options) : state_(std::make_unique<State>(std::move(options))) { }

SimulatorDaemon::~SimulatorDaemon() = default;

int SimulatorDaemon::run() {
    try {
        if (!state_->setUp()) {
            return 2;
        }
    } catch (const std::exception& error) {
        std::cerr << "testbed-simulatord: " << error.what() << "\n";
        state_->saveState(TestbedState::shutdown);
        return 1;
    }
    state_->run();
    state_->tearDown();
    return 0;
}

} // namespace obrisk::testbed
