// Stands in for the app in tests of the control socket: serves the socket of
// ControlSocketPath::current() with a scripted core that answers hello and control_replace as the
// app does. Started with "--agent" it may be replaced; OBRISK_DEVICES_TEST_BUILD sets the build it
// reports ("none": no build) and OBRISK_DEVICES_TEST_REFUSE makes it refuse to be replaced with
// that reason.
//
// "--probe PATH" connects to PATH instead and prints how many bytes arrive before the end of the
// stream ("unreachable" when it cannot connect): the tests run it as another user.

#include "DeviceControl/Socket/ControlBuild.h"
#include "DeviceControl/Socket/ControlLauncher.h"
#include "DeviceControl/Socket/ControlServer.h"
#include "DeviceControl/Socket/ControlSocket.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "Runtime/OneShot.h"
#include "Runtime/Signals.h"
#include "ScriptedControlCore.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

using namespace obrisk;

namespace {

int probe(const std::string& path) {
    int descriptor = ControlSocket::connect(path);
    if (descriptor < 0) {
        std::printf("unreachable\n");
        return 0;
    }
    std::size_t total = 0;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(descriptor, buffer, sizeof buffer)) > 0) {
        total += std::size_t(got);
    }
    std::printf("%zu\n", total);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    ignoreSigpipe();
    bool agent = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--probe" && i + 1 < argc) {
            return probe(argv[i + 1]);
        }
        agent = agent || argument == "--agent";
    }

    // SIGTERM ends the app the way a quit does; it is taken by a thread of its own.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    auto environment = ControlLauncher::processEnvironment();
    auto variable = [&](const char* name) -> std::optional<std::string> {
        auto found = environment.find(name);
        return found == environment.end() ? std::nullopt : std::optional(found->second);
    };
    std::optional<std::string> build = ControlBuild::own();
    if (auto given = variable("OBRISK_DEVICES_TEST_BUILD")) {
        build = *given == "none" ? std::nullopt : given;
    }
    auto refusal = variable("OBRISK_DEVICES_TEST_REFUSE");

    ExecutorPool pool(2);
    // Shared with the server, which holds it while calls may reach it.
    auto shared = std::make_shared<testing::ScriptedControlCore>();
    testing::ScriptedControlCore& core = *shared;
    OneShot<> quit;
    core.on("hello", [&](auto, auto, auto&, auto) -> boost::asio::awaitable<ControlReply> {
        co_return testing::helloReply(build);
    });
    core.on("control_replace", [&](auto, auto, auto&, auto) -> boost::asio::awaitable<ControlReply> {
        std::optional<std::string> reason = refusal;
        if (!agent) {
            reason = "It was opened by a person, so it stays open. Quit it and retry.";
        }
        if (reason) {
            co_return ControlReply{JSONValue::object({{"replaced", false}, {"reason", *reason}}), {}};
        }
        quit.settle(Unit{});
        co_return ControlReply{JSONValue::object({{"replaced", true}}), {}};
    });
    core.on("test_environment", [&](auto, auto, auto&, auto) -> boost::asio::awaitable<ControlReply> {
        JSONObject variables;
        for (const auto& [name, value] : environment) {
            if (name.starts_with("OBRISK_DEVICES_")) {
                variables.emplace(name, value);
            }
        }
        co_return ControlReply{JSONValue(std::move(variables)), {}};
    });

    auto server = std::make_unique<ControlServer>(ControlSocketPath::current(), shared, 64, pool.executor(),
                                                  Clock::live());
    if (auto failure = server->start()) {
        if (failure->kind == ControlServer::StartFailure::Kind::alreadyRunning) {
            return 3;
        }
        std::fprintf(stderr, "Obrisk Devices: agent control is off: %s\n", failure->description().c_str());
        return 1;
    }
    std::thread([&] {
        int signal = 0;
        sigwait(&quitSignals, &signal);
        quit.settle(Unit{});
    }).detach();

    quit.wait();
    // The server goes the way the app's does: it stops accepting, ends every served connection
    // and closes each behind the replies already queued, so the reply to control_replace has left
    // before the process does.
    server.reset();
    std::fflush(nullptr);
    ::_exit(0); // the quit path: served connections end with the process
}
