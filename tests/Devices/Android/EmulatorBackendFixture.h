#pragma once

// An emulator backend's test bed: the grpc++ stand-in emulator in its own process, announced in a
// folder of the test's own (with a key shell that swallows its lines), a main loop the test runs
// and a virtual clock, and the backend's phases, notices, connection-log records and ends as they
// come. Views tests give `pump` to let the toolkit's events run while the loop is driven.

#include "Devices/Android/Emulator/EmulatorBackend.h"
#include "Devices/Android/Emulator/EmulatorFrames.h"
#include "Devices/Android/Emulator/EmulatorKeys.h"
#include "Devices/Stream/ControllerWork.h"
#include "Runtime/Clock.h"
#include "Runtime/MainExecutor.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace obrisk::test {

using namespace std::chrono_literals;

inline constexpr const char* emulatorSerial = "emulator-5554";

// The UI helper's requests as the backend sends them.
struct PostedHelperRequests final : TouchHelper {
    std::mutex mutex;
    std::vector<std::uint8_t> operations;
    void post(std::uint8_t operation, AgentWire::Bytes) override {
        std::lock_guard lock(mutex);
        operations.push_back(operation);
    }
    void call(std::uint8_t operation, AgentWire::Bytes, std::chrono::nanoseconds) override {
        std::lock_guard lock(mutex);
        operations.push_back(operation);
    }
};

struct BackendFixture {
    LoopMainExecutor main;
    VirtualClock clock;
    std::unique_ptr<test::ServerProcess> server;
    std::filesystem::path folder;
    bool present = true;
    std::shared_ptr<ControllerWork> work = std::make_shared<ControllerWork>(clock);
    std::vector<std::string> phases;
    std::vector<std::pair<std::string, Clock::Duration>> attempts; // "reconnect n" phases and when
    std::vector<std::string> notices;
    std::vector<std::string> records;
    std::vector<std::string> ends;
    std::shared_ptr<EmulatorBackend> backend;
    // Runs on every turn of the loop (a views test's toolkit events).
    std::function<void()> pump;
    // The key shell's clock: live unless a test moves it on (every poll of its stop at once).
    VirtualClock keysClock;
    bool keysOnVirtualTime = false;
    std::shared_ptr<PostedHelperRequests> helper = std::make_shared<PostedHelperRequests>();
    // The mirror restart the backend installed into its agents' side.
    using RestartHandler = std::function<boost::asio::awaitable<std::optional<std::string>>()>;
    RestartHandler restart;
    int helperWarmed = 0;

    explicit BackendFixture(std::vector<std::string> arguments = {})
        : server(std::make_unique<test::ServerProcess>(std::move(arguments))) {
        folder =
            std::filesystem::temp_directory_path() / ("emulator-backend-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(EmulatorFrames::randomNameNumber()));
        std::filesystem::create_directories(folder);
        announce(server->port());
        // The key shell: takes lines until its input ends.
        std::ofstream(folder / "adb") << "#!/bin/sh\nexec cat >/dev/null\n";
        std::filesystem::permissions(folder / "adb", std::filesystem::perms::owner_all);
    }
    ~BackendFixture() {
        if (backend && !backend->isEnded()) {
            try {
                run(backend->stop());
            } catch (...) { }
        }
        backend.reset();
        std::filesystem::remove_all(folder);
    }

    // The key shell stays after the end of its input, so stopping the keys cannot be confirmed;
    // it logs the lines it takes.
    void stubbornKeyShell() {
        std::ofstream(folder / "adb")
            << "#!/bin/sh\nwhile IFS= read -r line; do printf '%s\\n' \"$line\" >> \""
            << (folder / "keys.log").string() << "\"; done\nexec sleep 1000\n";
        keysOnVirtualTime = true;
    }
    // A key shell that logs the lines it takes and leaves at the end of its input.
    void loggingKeyShell() {
        std::ofstream(folder / "adb")
            << "#!/bin/sh\nwhile IFS= read -r line; do printf '%s\\n' \"$line\" >> \""
            << (folder / "keys.log").string() << "\"; done\n";
    }
    std::vector<std::string> keyShellLines() {
        std::vector<std::string> lines;
        std::ifstream in(folder / "keys.log");
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    bool keyShellTook(const std::string& wanted) {
        return drive([&] {
            std::ifstream in(folder / "keys.log");
            for (std::string line; std::getline(in, line);) {
                if (line == wanted) {
                    return true;
                }
            }
            return false;
        });
    }

    void announce(int port) {
        std::ofstream(folder / "pid_1.ini") << "port.serial=5554\ngrpc.port=" << port << "\n";
    }

    EmulatorBackendServices services() {
        EmulatorBackendServices services;
        services.main = &main;
        services.clock = &clock;
        services.discoveryFolder = folder;
        services.adb = folder / "adb";
        if (keysOnVirtualTime) {
            services.keysClock = &keysClock;
        }
        services.helper = helper;
        services.warmHelper = [this] { ++helperWarmed; };
        services.emulatorPresent = [this](std::string) -> boost::asio::awaitable<bool> { co_return present; };
        services.makeAgentSide = [this](std::shared_ptr<EmulatorLane>) {
            return EmulatorAgentSide{
                .controller = nullptr,
                .work = work,
                .shutdown = nullptr,
                .setRestartMirror = [this](RestartHandler handler) { restart = std::move(handler); }};
        };
        services.record = [this](const std::string& event, const std::string& reason) {
            records.push_back(event + ": " + reason);
        };
        services.makeOCR = [] { return nullptr; };
        return services;
    }

    void wire() {
        backend->onPhase = [this](const std::string& text) {
            phases.push_back(text);
            if (text.starts_with("reconnect ")) {
                attempts.emplace_back(text.substr(0, text.find(':')), clock.now().time_since_epoch());
            }
        };
        backend->onNotice = [this](const std::string& text) { notices.push_back(text); };
        backend->onEnd = [this](const std::string& reason) { ends.push_back(reason); };
    }

    void make(std::optional<std::string> name = "Pixel 8") { make(services(), std::move(name)); }
    void make(EmulatorBackendServices made, std::optional<std::string> name = "Pixel 8") {
        backend = run(EmulatorBackend::make(emulatorSerial, std::move(name), std::move(made)));
        ASSERT_TRUE(backend);
        wire();
    }

    // Runs the main loop until `done`, moving virtual time on to the waits of the reconnect
    // schedule (2 s or less) whenever nothing is ready; with `allWaits`, to every wait. The waits
    // for frames (3 s and more) pass only with `allWaits`, so a frame that takes long to arrive on
    // a loaded machine is still waited for.
    bool drive(const std::function<bool()>& done, bool allWaits = false) {
        auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                return false;
            }
            if (pump) {
                pump();
            }
            if (main.poll() > 0) {
                continue;
            }
            auto next = clock.nextDeadline();
            if (next && (allWaits || *next - clock.now() <= 2s)) {
                clock.advanceToNext();
                continue;
            }
            auto keysNext = keysClock.nextDeadline();
            if (keysOnVirtualTime && keysNext && *keysNext - keysClock.now() <= EmulatorKeys::pollInterval) {
                keysClock.advanceToNext();
                continue;
            }
            std::this_thread::sleep_for(1ms);
        }
        main.poll();
        return true;
    }

    template <class T>
    T run(boost::asio::awaitable<T> work, bool allWaits = false) {
        auto future = boost::asio::co_spawn(main.executor(), std::move(work), boost::asio::use_future);
        EXPECT_TRUE(drive([&] { return future.wait_for(0s) == std::future_status::ready; }, allWaits));
        return future.get();
    }
};

} // namespace obrisk::test
