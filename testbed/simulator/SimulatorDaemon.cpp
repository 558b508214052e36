#include "SimulatorDaemon.h"

#include "DaemonInbox.h"
#include "Platform/Simulator/SimMessage.h"
#include "Platform/Simulator/TestbedDeviceSet.h"
#include "Platform/Simulator/TestbedScreen.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "Platform/Simulator/TestbedWire.h"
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
#include <functional>
#include <iostream>
#include <map>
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

double daemonDouble(std::span<const std::uint8_t> bytes, std::size_t offset) {
    double value = 0;
    std::memcpy(&value, bytes.data() + offset, 8);
    return value;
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
    // When the last frame began drawing: frames are paced from their starts, so drawing time does
    // not stretch the interval between them.
    DaemonClock::time_point lastFrameBegan{};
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
        apps->ensureSystemApps(phone->apps());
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
    void render() {
        lastFrameBegan = DaemonClock::now();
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
            SimValue call = reader.value();
            SimCallResult result;
            const auto* list = call.asList();
            if (list && !list->empty() && (*list)[0].asText()) {
                SimValue::List arguments(list->begin() + 1, list->end());
                result = answer(*(*list)[0].asText(), arguments);
            } else {
                result.error = "The request names no method.";
            }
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
        case TestbedFrameKind::hid:
            hid(SimMessage::decode(payload));
            return;
        case TestbedFrameKind::hidReply: {
            std::uint32_t id = reader.word();
            bool ok = true;
            try {
                hid(SimMessage::decode(reader.rest()));
            } catch (const SimMessageError&) {
                ok = false;
            }
            // Everything sent before the barrier has been taken by now: the loop is serial.
            std::vector<std::uint8_t> out;
            TestbedWire::putWord(out, id);
            out.push_back(ok ? 0 : 1);
            reply(connection, TestbedFrameKind::hidAnswer, out);
            return;
        }
        case TestbedFrameKind::legacy:
            legacy(payload);
            return;
        case TestbedFrameKind::port: {
            std::uint32_t id = reader.word();
            int code = port(reader.rest());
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

    // ---- input ----
    void hid(const SimMessage& message) {
        const SimMessage* payload = message.dictionary("payload");
        auto type = message.text("messageType");
        if (!payload || !type || message.boolean("isBarrier").value_or(false)) {
            return;
        }
        if (*type == "IndigoDigitizerEvent") {
            const SimMessage* point = payload->dictionary("pointOne");
            if (!point) {
                return;
            }
            auto phase = payload->unsignedInteger("eventType").value_or(1);
            PhoneTouchPhase touch = phase == 0   ? PhoneTouchPhase::down
                                    : phase == 2 ? PhoneTouchPhase::up
                                                 : PhoneTouchPhase::move;
            bool edge = payload->unsignedInteger("edge").value_or(0) == 3;
            phone->touch(touch, phone->fromPanel(point->real("x").value_or(0), point->real("y").value_or(0)),
                         edge);
        } else if (*type == "IndigoKeyboardButtonEvent") {
            phone->key(static_cast<std::uint32_t>(payload->unsignedInteger("usageCode").value_or(0)),
                       payload->unsignedInteger("state").value_or(2) == 1);
        } else if (*type == "IndigoButtonEvent") {
            usage(static_cast<std::uint32_t>(payload->unsignedInteger("usagePage").value_or(0)),
                  static_cast<std::uint32_t>(payload->unsignedInteger("usageCode").value_or(0)),
                  payload->unsignedInteger("state").value_or(2) == 1);
        }
    }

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

    void legacy(std::span<const std::uint8_t> block) {
        if (block.size() < TestbedLegacyLayout::buttonSize) {
            return;
        }
        std::uint32_t kind = daemonWord(block, 0);
        std::size_t slot = TestbedLegacyLayout::head;
        if (kind == TestbedLegacyLayout::touchKind &&
            block.size() >= TestbedLegacyLayout::head + TestbedLegacyLayout::slot) {
            std::uint32_t mask = daemonWord(block, slot + TestbedLegacyLayout::mask);
            std::uint32_t identity = daemonWord(block, slot + TestbedLegacyLayout::identity);
            double x = daemonDouble(block, slot + TestbedLegacyLayout::x);
            double y = daemonDouble(block, slot + TestbedLegacyLayout::y);
            bool edge = block[slot + TestbedLegacyLayout::edgeBit] == 1;
            PhoneTouchPhase phase;
            if (mask == 6) {
                phase = PhoneTouchPhase::up;
                legacyTouching = false;
            } else if (!legacyTouching || identity != legacyIdentity) {
                phase = PhoneTouchPhase::down;
                legacyTouching = true;
                legacyIdentity = identity;
            } else {
                phase = PhoneTouchPhase::move;
            }
            phone->touch(phase, phone->fromPanel(x, y), edge);
        } else if (kind == TestbedLegacyLayout::buttonKind) {
            std::uint32_t code = daemonWord(block, slot + TestbedLegacyLayout::code);
            bool down = daemonWord(block, slot + TestbedLegacyLayout::direction) == 1;
            phone->button(code == 0 ? PhoneButton::home : PhoneButton::lock, down);
        } else if (kind == TestbedLegacyLayout::usageKind) {
            usage(daemonWord(block, slot + TestbedLegacyLayout::page),
                  daemonWord(block, slot + TestbedLegacyLayout::usage),
                  daemonWord(block, slot + TestbedLegacyLayout::state) == 1);
        }
    }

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

    // ---- calls ----
    SimCallResult answer(const std::string& selector, const SimValue::List& arguments);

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
                wake = std::min(wake, lastFrameBegan + daemonFrameInterval);
            }
            // Rounded up: a wake a little early would find the frame not yet due and spin.
            auto timeout = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
            int ready =
                ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(0, timeout)));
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
            if (phone->needsRender() && DaemonClock::now() - lastFrameBegan >= daemonFrameInterval) {
                render();
            }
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

SimCallResult SimulatorDaemon::State::answer(const std::string& selector, const SimValue::List& arguments) {
    auto text = [&](std::size_t i) -> std::string {
        return i < arguments.size() && arguments[i].asText() ? *arguments[i].asText() : std::string();
    };
    auto ok = [] { return SimCallResult{SimValue(true), std::nullopt}; };
    auto refuse = [](std::string reason) { return SimCallResult{SimValue(false), std::move(reason)}; };

    // ---- the runtime's own methods ----
    if (selector == "lookup:error:") {
        std::string service = text(0);
        if (service == "PurpleWorkspacePort") {
            return {SimValue(std::int64_t{daemonWorkspacePort}), std::nullopt};
        }
        if (service == "com.apple.coredevice.feature.remote.hid.digitizer") {
            return {SimValue(std::int64_t{daemonDigitizerPort}), std::nullopt};
        }
        return {SimValue(0), std::nullopt};
    }
    if (selector == "installedAppsWithError:" || selector == "propertiesOfApplication:error:") {
        SimValue::Dictionary table;
        for (const auto& app : apps->all()) {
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
            if (selector == "propertiesOfApplication:error:" && app.bundleID == text(0)) {
                return {SimValue(std::move(properties)), std::nullopt};
            }
            table.emplace_back(app.bundleID, SimValue(std::move(properties)));
        }
        if (selector == "propertiesOfApplication:error:") {
            return {SimValue(), "No app with the bundle ID " + text(0) + " is installed."};
        }
        return {SimValue(std::move(table)), std::nullopt};
    }
    if (selector == "openURL:error:") {
        if (phone->openURL(text(0))) {
            if (webInspector && phone->frontmost() &&
                phone->frontmost()->bundleID == "com.apple.mobilesafari") {
                webInspector->openInSafari(text(0));
            }
            return ok();
        }
        return refuse("The operation couldn’t be completed. No app handles " + text(0) + ".");
    }
    if (selector == "setLocationWithLatitude:andLongitude:error:") {
        auto latitude = arguments.size() > 0 ? arguments[0].asNumber() : std::nullopt;
        auto longitude = arguments.size() > 1 ? arguments[1].asNumber() : std::nullopt;
        if (!latitude || !longitude || std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180) {
            return refuse("The coordinates are out of range.");
        }
        location = std::make_pair(*latitude, *longitude);
        log("", "Simulated location set");
        return ok();
    }
    if (selector == "clearSimulatedLocationWithError:") {
        location.reset();
        return ok();
    }
    // Where the device believes it is: latitude and longitude, or nothing without a simulated place.
    if (selector == "simulatedLocation") {
        if (!location) {
            return {SimValue(), std::nullopt};
        }
        return {SimValue(SimValue::List{SimValue(location->first), SimValue(location->second)}),
                std::nullopt};
    }
    if (selector == "setUIInterfaceStyle:error:") {
        auto style = arguments.empty() ? std::nullopt : arguments[0].asInteger();
        if (style != 1 && style != 2) {
            return refuse("Unknown interface style.");
        }
        phone->setAppearance(style == 2 ? PhoneAppearance::dark : PhoneAppearance::light);
        return ok();
    }
    if (selector == "setPrivacyAccessForService:bundleID:granted:error:") {
        privacy[text(0) + " " + text(1)] = arguments.size() > 2 && arguments[2].asBool().value_or(false);
        return ok();
    }
    if (selector == "setCADebugOption:enabled:") {
        debugOptions[text(0)] = arguments.size() > 1 && arguments[1].asBool().value_or(false);
        return ok();
    }
    if (selector == "accessibilitySnapshotForPID:") {
        if (!accessibilityLoaded) {
            return {SimValue(), std::nullopt};
        }
        std::optional<int> pid;
        if (!arguments.empty() && arguments[0].asInteger()) {
            pid = static_cast<int>(*arguments[0].asInteger());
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
    if (selector == "enableAccessibility") {
        accessibilityLoaded = true;
        return ok();
    }

    // ---- what the simctl stand-in asks of a running device ----
    if (selector == "launch") {
        std::string bundle = text(0);
        if (!apps->find(bundle)) {
            return {SimValue(), "The application “" + bundle + "” is not installed."};
        }
        std::vector<std::string> launchArguments;
        if (arguments.size() > 1 && arguments[1].asList()) {
            for (const auto& item : *arguments[1].asList()) {
                launchArguments.push_back(item.asText() ? *item.asText() : std::string());
            }
        }
        std::map<std::string, std::string> environment;
        if (arguments.size() > 2 && arguments[2].asDictionary()) {
            for (const auto& [name, value] : *arguments[2].asDictionary()) {
                environment[name] = value.asText() ? *value.asText() : std::string();
            }
        }
        bool restart = arguments.size() > 3 && arguments[3].asBool().value_or(false);
        if (restart) {
            endApp(bundle);
        }
        int pid = spawnApp(bundle, launchArguments, environment);
        if (pid <= 0) {
            return {SimValue(), "The application “" + bundle + "” couldn’t be launched."};
        }
        phone->appStarted(bundle, pid, true);
        return {SimValue(std::int64_t{pid}), std::nullopt};
    }
    if (selector == "terminate") {
        if (!appPids.contains(text(0))) {
            return {SimValue(), "found nothing to terminate"};
        }
        endApp(text(0));
        return ok();
    }
    if (selector == "install") {
        try {
            TestbedApp installed = apps->install(text(0));
            endApp(installed.bundleID);
            refreshApps();
            log("", "Installed " + installed.bundleID);
            return {SimValue(installed.bundleID), std::nullopt};
        } catch (const std::exception& error) {
            return {SimValue(), error.what()};
        }
    }
    if (selector == "uninstall") {
        endApp(text(0));
        bool removed = apps->uninstall(text(0));
        refreshApps();
        return {SimValue(removed), std::nullopt};
    }
    if (selector == "pasteboard") {
        return {SimValue(phone->pasteboard()), std::nullopt};
    }
    if (selector == "setPasteboard") {
        phone->setPasteboard(text(0));
        return ok();
    }
    if (selector == "statusBar") {
        PhoneStatusBar bar;
        if (!arguments.empty()) {
            const SimValue& given = arguments[0];
            if (const SimValue* v = given.find("time"); v && v->asText()) {
                bar.time = *v->asText();
            }
            if (const SimValue* v = given.find("batteryLevel"); v && v->asInteger()) {
                bar.batteryPercent = static_cast<int>(*v->asInteger());
            }
            if (const SimValue* v = given.find("charging"); v && v->asBool()) {
                bar.charging = *v->asBool();
            }
            if (const SimValue* v = given.find("wifiBars"); v && v->asInteger()) {
                bar.wifiBars = static_cast<int>(*v->asInteger());
            }
            if (const SimValue* v = given.find("cellularBars"); v && v->asInteger()) {
                bar.cellBars = static_cast<int>(*v->asInteger());
            }
            if (const SimValue* v = given.find("operatorName"); v && v->asText()) {
                bar.operatorName = *v->asText();
            }
            if (const SimValue* v = given.find("dataNetwork"); v && v->asText()) {
                bar.dataNetwork = *v->asText();
            }
        }
        phone->setStatusBar(bar);
        return ok();
    }
    if (selector == "clearStatusBar") {
        phone->clearStatusBar();
        return ok();
    }
    if (selector == "ui") {
        std::string option = text(0);
        bool setting = arguments.size() > 1;
        if (option == "appearance") {
            if (setting) {
                if (text(1) != "light" && text(1) != "dark") {
                    return {SimValue(), "Unknown appearance " + text(1) + "."};
                }
                phone->setAppearance(text(1) == "dark" ? PhoneAppearance::dark : PhoneAppearance::light);
            }
            return {SimValue(phone->appearance() == PhoneAppearance::dark ? "dark" : "light"), std::nullopt};
        }
        if (option == "content_size") {
            if (setting) {
                phone->setContentSize(text(1));
            }
            return {SimValue(phone->contentSize()), std::nullopt};
        }
        if (option == "increase_contrast") {
            if (setting) {
                if (text(1) != "enabled" && text(1) != "disabled") {
                    return {SimValue(), "Unknown contrast setting " + text(1) + "."};
                }
                phone->setIncreaseContrast(text(1) == "enabled");
            }
            return {SimValue(phone->increaseContrast() ? "enabled" : "disabled"), std::nullopt};
        }
        return {SimValue(), "Unknown option " + option + "."};
    }
    if (selector == "push") {
        phone->postNotification({text(0), text(1), text(2), text(3)});
        log(text(0), "Received a notification");
        return ok();
    }
    if (selector == "notify") {
        std::string name = text(0);
        if (name == "com.apple.UIKit.SimulatorShake") {
            phone->shake();
        }
        log("", "Posted " + name);
        return ok();
    }
    if (selector == "notifyGet") {
        auto found = notifyStates.find(text(0));
        return {SimValue(found == notifyStates.end() ? std::string("0") : found->second), std::nullopt};
    }
    if (selector == "notifySet") {
        notifyStates[text(0)] = text(1);
        return ok();
    }
    if (selector == "launchd") {
        std::vector<std::string> words;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            words.push_back(text(i));
        }
        SimCallResult listing = answer("launchctlList", {});
        TestbedLaunchd::Reply reply =
            launchd->run(words, listing.result.asText() ? *listing.result.asText() : "");
        return {SimValue(SimValue::List{SimValue(reply.status), SimValue(reply.output)}), std::nullopt};
    }
    if (selector == "launchctlList") {
        std::string listing = "PID\tStatus\tLabel\n";
        listing += std::to_string(::getpid()) + "\t0\tcom.apple.SpringBoard\n";
        listing += "-\t0\tcom.apple.backboardd\n";
        for (const auto& [bundle, pid] : appPids) {
            listing += std::to_string(pid) + "\t0\tUIKitApplication:" + bundle + "[" +
                       std::to_string(pid % 0xffff) + "]\n";
        }
        return {SimValue(listing), std::nullopt};
    }
    if (selector == "kickstart") {
        // Restarting the input service drops every touch in progress and closes the running apps.
        std::vector<std::string> running;
        for (const auto& [bundle, pid] : appPids) {
            running.push_back(bundle);
        }
        for (const auto& bundle : running) {
            endApp(bundle);
        }
        notifyStates["com.apple.coredevice.dtuhidd.active"] = "0";
        log("", "Restarted " + text(0));
        return ok();
    }
    if (selector == "privacy") {
        std::string action = text(0), service = text(1), bundle = text(2);
        if (action == "reset") {
            for (auto it = privacy.begin(); it != privacy.end();) {
                bool matches = (service == "all" || it->first.starts_with(service + " ")) &&
                               (bundle.empty() || it->first.ends_with(" " + bundle));
                it = matches ? privacy.erase(it) : std::next(it);
            }
        } else {
            privacy[service + " " + bundle] = action == "grant";
        }
        return ok();
    }
    if (selector == "frontmost") {
        auto front = phone->frontmost();
        return {SimValue(SimValue::Dictionary{{"bundle", SimValue(front->bundleID)},
                                              {"pid", SimValue(std::int64_t{front->pid})}}),
                std::nullopt};
    }
    if (selector == "webInspectorSocket") {
        if (!webInspector) {
            return {SimValue(), "The web inspector is not running."};
        }
        return {SimValue(webInspector->socketPath().string()), std::nullopt};
    }
    if (selector == "shutdown") {
        stopping = true;
        return ok();
    }
    return {SimValue(), "The simulator has no " + selector + "."};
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
