// The stand-in emulator controller service as a process of its own.
// Usage: emulator_grpc_server [--token T] [--stall METHOD] [--refuse METHOD] [--frames N] [--panel WxH]
// [--interval-us N] [--screen NAME] [--framework SOCKET] Prints "port N" once listening, then one line per
// event. A "shutdown" line on standard input, or its end, stops the server (which sends GOAWAY) and prints
// "shutdown".
#include "FakeEmulatorService.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    obrisk::testbed::FakeEmulatorOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--token") {
            options.token = value;
        } else if (flag == "--stall") {
            options.stall = value;
        } else if (flag == "--refuse") {
            options.refuse = value;
        } else if (flag == "--frames") {
            options.streamFrames = std::stoi(value);
        } else if (flag == "--screen") {
            options.screen = value;
        } else if (flag == "--framework") {
            options.framework = value;
        } else if (flag == "--interval-us") {
            options.frameInterval = std::chrono::microseconds(std::stoll(value));
        } else if (flag == "--panel") {
            auto x = value.find('x');
            options.panelWidth = std::stoi(value.substr(0, x));
            options.panelHeight = std::stoi(value.substr(x + 1));
        }
    }
    std::mutex outputMutex;
    options.onEvent = [&](const std::string& line) {
        std::lock_guard lock(outputMutex);
        std::cout << line << std::endl;
    };
    std::unique_ptr<obrisk::testbed::FakeEmulatorServer> made;
    try {
        made = std::make_unique<obrisk::testbed::FakeEmulatorServer>(options);
    } catch (const std::exception& error) {
        std::cerr << "emulator_grpc_server: " << error.what() << "\n";
        return 1;
    }
    obrisk::testbed::FakeEmulatorServer& server = *made;
    if (server.port() == 0) {
        std::cerr << "emulator_grpc_server: could not listen\n";
        return 1;
    }
    {
        std::lock_guard lock(outputMutex);
        std::cout << "port " << server.port() << std::endl;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "shutdown") {
            break;
        }
    }
    server.shutdown();
    {
        std::lock_guard lock(outputMutex);
        std::cout << "shutdown" << std::endl;
    }
    // The server has shut down and its calls are over. The library's own teardown, run by the
    // destructors, joins an executor thread that may first sit out its poller's time-out
    // (seconds), which would make a stop look like a hang; nothing is left that needs it.
    std::_Exit(0);
}
