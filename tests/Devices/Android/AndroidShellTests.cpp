// The device shell runner against a bridge whose device shell is this machine's real /bin/sh:
// quoted values arrive as the very text (nothing in them runs), whole lines reach the shell, failures
// carry what the command printed, and screenshots decode or fail cleanly.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Devices/Common/Tools.h"
#include "FakeBridge.h"
#include "RunStep.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

struct ShellFixture {
    testing::FakeBridge bridge;
    Tools tools{bridge.paths()};
    AdbRoutes routes;
    AndroidShell shell{"SERIAL1", tools, routes};

    std::string run(const std::string& line) {
        return testing::runStep([&]() { return shell.run(line, 30s); });
    }
};

TEST(AndroidShellQuote, HostileValuesReachTheShellAsTheirOwnText) {
    ShellFixture device;
    const std::string hostile[] = {
        "plain",
        "",
        "it's",
        "''",
        "'; touch pwned; '",
        "$(touch pwned)",
        "`touch pwned`",
        "${HOME}$HOME",
        "two  spaces and\ttab",
        "line one\nline two\n",
        "back\\slash \\' and \"double\"",
        "* ? [a-z] ~ # & | ; < > ( ) { }",
        "'\\''",
        "üñíçødé ✓",
    };
    for (const std::string& value : hostile) {
        EXPECT_EQ(device.run("printf %s " + AndroidShell::quote(value)), value) << value;
        // Two quoted words stay two arguments.
        EXPECT_EQ(
            device.run("printf '[%s]' " + AndroidShell::quote(value) + " " + AndroidShell::quote(value)),
            "[" + value + "][" + value + "]")
            << value;
    }
    EXPECT_FALSE(std::filesystem::exists(device.bridge.path("pwned")));
    EXPECT_EQ(AndroidShell::quote("it's"), "'it'\\''s'");
}

TEST(AndroidShellRun, TheWholeLineReachesTheDeviceShell) {
    ShellFixture device;
    EXPECT_EQ(device.run("echo one; echo two | tr a-z A-Z"), "one\nTWO\n");
    EXPECT_EQ(device.bridge.log().back(), "-s SERIAL1 shell echo one; echo two | tr a-z A-Z");
    // Bridge commands keep their arguments apart; invalid UTF-8 comes back replaced.
    std::string out = testing::runStep([&]() {
        return device.shell.adb({"shell", "printf", "'a\\377b'"}, 30s);
    });
    EXPECT_EQ(out, "a\xEF\xBF\xBD"
                   "b");
}

TEST(AndroidShellRun, FailuresCarryWhatTheCommandPrinted) {
    ShellFixture device;
    try {
        device.run("echo partial; echo 'no such package' >&2; exit 1");
        ADD_FAILURE() << "the failing command succeeded";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::failed);
        EXPECT_EQ(error.reason(), "no such package\npartial");
    }

    // A line holding NUL would be cut short on its way: refused before the bridge runs.
    std::size_t calls = device.bridge.log().size();
    try {
        device.run(std::string("echo safe\0; rm -rf /", 21));
        ADD_FAILURE() << "a line with NUL ran";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::failed);
    }
    EXPECT_EQ(device.bridge.log().size(), calls);

    Tools missing(ToolPaths({{"OBRISK_ADB", "/nonexistent/adb"}}, device.bridge.path(".")));
    AndroidShell nowhere("SERIAL1", missing);
    try {
        testing::runStep([&]() { return nowhere.run("true", 30s); });
        ADD_FAILURE() << "a missing bridge ran";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::unavailable);
        EXPECT_EQ(error.reason(), "/nonexistent/adb is not installed.");
    }
}

TEST(AndroidShellScreenshot, DecodesTheCaptureOrSaysThereWasNone) {
    ShellFixture device;
    BGRAImage picture;
    picture.width = 3;
    picture.height = 2;
    picture.pixels = {0,  0,  255, 255, 0,  255, 0,  255, 255, 0,  0,  255,
                      10, 20, 30,  255, 40, 50,  60, 255, 70,  80, 90, 255};
    device.bridge.file("screen.bin", ImageCodec::png(picture.view()));
    // A phone on Wi-Fi is captured over its route.
    device.routes.set({"192.168.1.20:5555", AdbLink::wifi}, "SERIAL1");
    BGRAImage shot = testing::runStep([&]() { return device.shell.screenshot(); });
    EXPECT_EQ(shot.width, 3u);
    EXPECT_EQ(shot.height, 2u);
    EXPECT_EQ(shot.pixels, picture.pixels);
    EXPECT_EQ(device.bridge.log().back(), "-s 192.168.1.20:5555 exec-out screencap -p");

    for (const std::string& bytes :
         {std::string(), std::string("not a picture"), ImageCodec::png(picture.view()).substr(0, 40)}) {
        device.bridge.file("screen.bin", bytes);
        try {
            testing::runStep([&]() { return device.shell.screenshot(); });
            ADD_FAILURE() << "no picture decoded";
        } catch (const BackendFailure& failure) {
            EXPECT_EQ(failure.message(), "The device returned no screenshot.");
        }
    }
}

TEST(AndroidShellPackage, AcceptsOnlyDottedNamesOfLettersDigitsAndUnderscores) {
    struct Case {
        const char* name;
        bool accepted;
    };
    const Case cases[] = {
        {"com.example.app", true},
        {"a.b", true},
        {"Com.Ex_1.app2", true},
        {"com", false},
        {"", false},
        {"com..app", false},
        {".com.app", false},
        {"com.app.", false},
        {"com.1app", false},
        {"com.ex-ample", false},
        {"com.ex ample", false},
        {"com.app;rm", false},
        {"com._app", false},
        {"com.app'", false},
        {"com.äpp", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AndroidShell::isPackageName(c.name), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_NO_THROW(AndroidShell::checkPackage(c.name));
        } else {
            try {
                AndroidShell::checkPackage(c.name);
                ADD_FAILURE() << c.name;
            } catch (const ControlError& error) {
                EXPECT_EQ(error.kind(), ControlError::Kind::notFound);
                EXPECT_EQ(error.reason(), std::string(c.name) + " isn't an Android package name.");
            }
        }
    }
}

} // namespace
} // namespace obrisk
