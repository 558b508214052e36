#include "SimulatorDaemon.h"

#include "DaemonApps.h"
#include "DaemonCalls.h"
#include "DaemonConnections.h"
#include "DaemonFrames.h"
#include "DaemonInput.h"
#include "Platform/Simulator/TestbedDeviceSet.h"
#include "Platform/Simulator/TestbedWire.h"
#include "Runtime/Paths.h"
#include "TestbedBoot.h"
#include "TestbedKnobs.h"
#include "TestbedLaunchd.h"
#include "TestbedWebInspector.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <iostream>
#include <optional>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace obrisk::testbed {

namespace {

using DaemonClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

} // namespace

// The device: set up from its entry in the device set, then its parts (the apps' processes, the
// phone, its input, its frames, its connections and the answers to its calls) until it shuts down.
struct SimulatorDaemon::State {
    Options options;
    TestbedDeviceSet set;
    TestbedDevice device;
    std::unique_ptr<TestbedLaunchd> launchd;
    int lockFd = -1;
    int signalFd = -1;
    std::unique_ptr<DaemonApps> apps;
    std::unique_ptr<Phone> phone;
    std::unique_ptr<DaemonInput> input;
    std::unique_ptr<DaemonFrames> frames;
    std::unique_ptr<DaemonConnections> connections;
    // Safari's page and the apps' web views, for web inspector clients; only while booted.
    std::unique_ptr<TestbedWebInspector> webInspector;
    std::unique_ptr<DaemonCalls> calls;
    // While a message is handled: when it reached the device; while timed behaviour runs: the time
    // up to which input was taken. The phone times presses by it, so a frame drawn or a slow call
    // answered between a touch's down and up never makes a tap a long press.
    std::optional<Phone::Clock::time_point> phoneTime;
    bool stopping = false;

    explicit State(Options given) : options(std::move(given)), set(options.deviceSet) { }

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
        apps = std::make_unique<DaemonApps>(device, options.appProgram);
        TestbedKnobs knobs = TestbedKnobs::read(set.folder());

        Phone::Config config;
        config.host = apps.get();
        config.now = [this] { return phoneTime ? *phoneTime : Phone::Clock::now(); };
        config.springBoardPID = static_cast<int>(::getpid());
        config.deviceName = device.name;
        phone = std::make_unique<Phone>(config);
        apps->show(*phone);
        input = std::make_unique<DaemonInput>(*phone, *apps);
        apps->installed().ensureSystemApps(phone->apps(),
                                           [](const PhoneAppInfo& app) { return Phone::iconPNG(app, 120); });
        apps->refresh();

        std::random_device random;
        std::uint32_t surfaceID = (random() | 1u) & 0x7fffffffu;
        frames = std::make_unique<DaemonFrames>(
            *phone, device.screenName(), surfaceID, std::chrono::duration<double>(knobs.drawSeconds),
            [this](const std::vector<std::uint8_t>& frame) { connections->broadcast(frame); });

        sigset_t handledSignals;
        sigemptyset(&handledSignals);
        sigaddset(&handledSignals, SIGTERM);
        sigaddset(&handledSignals, SIGINT);
        sigaddset(&handledSignals, SIGCHLD);
        sigaddset(&handledSignals, SIGHUP);
        ::sigprocmask(SIG_BLOCK, &handledSignals, nullptr);
        signalFd = ::signalfd(-1, &handledSignals, SFD_CLOEXEC | SFD_NONBLOCK);
        std::signal(SIGPIPE, SIG_IGN);
        connections = std::make_unique<DaemonConnections>(
            [this](DaemonConnection& connection, TestbedFrameKind kind, std::span<const std::uint8_t> payload,
                   DaemonClock::time_point arrived) {
                phoneTime = arrived;
                try {
                    handle(connection, kind, payload);
                } catch (const std::exception& error) {
                    apps->log("", std::string("Dropped a malformed request: ") + error.what());
                }
                phoneTime.reset();
            });
        // Started once the signals are blocked, so its thread never takes the ones the loop reads.
        webInspector = std::make_unique<TestbedWebInspector>(device.runtimeVersion());
        if (!webInspector->start()) {
            std::cerr << "testbed-simulatord: the web inspector socket could not be made\n";
            webInspector.reset();
        }
        calls = std::make_unique<DaemonCalls>(
            DaemonCalls::Parts{*phone, *apps, *launchd, webInspector.get(), [this] { stopping = true; }},
            !knobs.accessibilityUnloaded);

        frames->start();
        connections->listen(device.socket());
        saveState(TestbedState::booted);
        apps->log("", "Device booted");
        return true;
    }

    void tearDown() {
        saveState(TestbedState::shuttingDown);
        apps->endAll();
        connections.reset();
        calls.reset();
        webInspector.reset();
        frames.reset();
        apps->log("", "Device shut down");
        saveState(TestbedState::shutdown);
        if (lockFd >= 0) {
            ::close(lockFd);
        }
    }

    // ---- messages ----
    void handle(DaemonConnection& connection, TestbedFrameKind kind, std::span<const std::uint8_t> payload) {
        TestbedWire::Reader reader(payload);
        switch (kind) {
        case TestbedFrameKind::call: {
            std::uint32_t id = reader.word();
            const bool changed = phone->needsRender();
            SimCallResult result;
            try {
                TestbedCall call = reader.call();
                result = calls->answer(call);
            } catch (const TestbedWireError& error) {
                result.error = error.what();
            }
            frames->called(changed);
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
        case TestbedFrameKind::legacyInput:
            std::visit([&](const auto& event) { input->take(event); }, reader.input());
            return;
        case TestbedFrameKind::barrier: {
            // Everything sent before the barrier has been taken by now: the loop is serial.
            std::vector<std::uint8_t> out;
            TestbedWire::putWord(out, reader.word());
            out.push_back(0);
            DaemonConnections::reply(connection, TestbedFrameKind::barrierAnswer, out);
            return;
        }
        case TestbedFrameKind::port: {
            std::uint32_t id = reader.word();
            const bool changed = phone->needsRender();
            int code = input->port(reader.rest());
            frames->called(changed);
            std::vector<std::uint8_t> out;
            TestbedWire::putWord(out, id);
            TestbedWire::putWord(out, static_cast<std::uint32_t>(code));
            DaemonConnections::reply(connection, TestbedFrameKind::portAnswer, out);
            return;
        }
        case TestbedFrameKind::subscribe:
            connection.subscribed = true;
            return;
        default:
            return;
        }
    }

    void run() {
        while (!stopping) {
            std::vector<pollfd> polled{{signalFd, POLLIN, 0},
                                       {connections->listenFD(), POLLIN, 0},
                                       {connections->readyFD(), POLLIN, 0}};
            // The inbox reads the connections; the loop waits on them only to write.
            connections->waitFor(polled);
            auto now = DaemonClock::now();
            auto wake = now + 1s;
            if (auto deadline = phone->nextDeadline()) {
                wake = std::min(wake, *deadline);
            }
            if (auto due = frames->due(now)) {
                wake = std::min(wake, *due);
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
                        apps->reapChildren();
                    } else {
                        stopping = true;
                    }
                }
            }
            if (polled[1].revents & POLLIN) {
                connections->accept();
            }
            const auto taken = connections->read();
            // Input that came after the take is not handled yet, so timed behaviour runs only up to
            // it: a finger lifted before a long press was due is never taken for one that was held.
            phoneTime = taken;
            phone->advance();
            phoneTime.reset();
            frames->refreshIfDue();
            connections->write();
        }
        // Answers already queued (the shutdown call's among them) still go out.
        connections->flush();
    }
};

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
