// testbed-adbd: a testbed Android device on a loopback port, for the real debug bridge.
//   testbed-adbd --root <folder> [--serial <serial>] [--port <port>] [--model <model>]
//                [--record <file>] [--draw-seconds <seconds>] [--resume yes]
//                [--missing-services <service>,...] [--screen <shared-memory name>]
// Prints the port it listens on as its first line, then serves until SIGTERM or SIGINT.
// OBRISK_TESTBED_ADB_RECORD names the record file when --record is not given.

#include "AdbDevice.h"

#include <QGuiApplication>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    obrisk::testbed::AdbDevice::Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--root") {
            options.root = argv[i + 1];
        } else if (flag == "--serial") {
            options.serial = argv[i + 1];
        } else if (flag == "--port") {
            options.port = static_cast<std::uint16_t>(std::stoi(argv[i + 1]));
        } else if (flag == "--model") {
            options.model = argv[i + 1];
        } else if (flag == "--record") {
            options.record = argv[i + 1];
        } else if (flag == "--resume") {
            options.resume = std::string(argv[i + 1]) == "yes";
        } else if (flag == "--missing-services") {
            std::string_view names = argv[i + 1];
            while (!names.empty()) {
                std::size_t comma = names.find(',');
                if (std::string_view name = names.substr(0, comma); !name.empty()) {
                    options.missingServices.emplace(name);
                }
                names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
            }
        } else if (flag == "--avd-name") {
            options.avdName = argv[i + 1];
        } else if (flag == "--api-level") {
            options.apiLevel = std::clamp(std::atoi(argv[i + 1]), 1, 99);
        } else if (flag == "--screen") {
            options.screen = argv[i + 1];
        } else if (flag == "--draw-seconds") {
            options.drawSeconds = std::clamp(std::atof(argv[i + 1]), 0.0, 10.0);
        }
    }
    // A device started by another program (the stand-in emulator) records where its starter's
    // environment says.
    if (const char* record = std::getenv("OBRISK_TESTBED_ADB_RECORD");
        options.record.empty() && record && *record) {
        options.record = record;
    }
    if (options.root.empty()) {
        std::cerr
            << "usage: testbed-adbd --root <folder> [--serial <serial>] [--port <port>] [--model <model>] "
               "[--record <file>] [--draw-seconds <seconds>]\n";
        return 64;
    }
    // The phone draws with Qt's painter; no display is needed.
    int qtArgc = 3;
    char name[] = "testbed-adbd", platform[] = "-platform", offscreen[] = "offscreen";
    char* qtArgv[] = {name, platform, offscreen, nullptr};
    QGuiApplication application(qtArgc, qtArgv);
    try {
        obrisk::testbed::AdbDevice device(options);
        std::cout << device.port() << std::endl;
        return device.run();
    } catch (const std::exception& error) {
        std::cerr << "testbed-adbd: " << error.what() << "\n";
        return 1;
    }
}
