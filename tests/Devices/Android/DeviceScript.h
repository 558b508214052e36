#pragma once

// A scripted Android device for the controller's companions: the scripted bridge records every
// command exactly as sent and answers from the test's replies (nothing and status 0 otherwise); the
// UI helper is the stand-in behind the same bridge.
//
//   DeviceScript device;
//   device.answer("settings get system font_scale", "1.0\n");
//   device.run([&]() -> boost::asio::awaitable<void> { co_await ledger.put(..., device.shell); });
//   EXPECT_EQ(device.lines(), (Lines{"settings get system font_scale", "settings put system
//   font_scale 1.3"}));

#include "ControlOutcome.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "HelperFixture.h"

#include <string>
#include <vector>

namespace obrisk::testing {

using Lines = std::vector<std::string>;

struct DeviceScript : HelperFixture {
    AndroidShell shell{helperSerial, tools, routes};

    DeviceScript() { bridge.scripted(); }

    void answer(const std::string& line, std::string out, int status = 0) {
        bridge.reply(line, {.out = std::move(out), .status = status});
    }
    void fail(const std::string& line, std::string err = "failed", bool once = false) {
        bridge.reply(line, {.status = 1, .err = std::move(err), .once = once});
    }

    // The device's commands so far, without the UI helper's own traffic (its push, launch and
    // clean-up), which other tests check.
    Lines lines() const {
        Lines found;
        for (std::string& line : bridge.sent()) {
            bool helperTraffic = line.find("/data/local/tmp/obrisk-") != std::string::npos &&
                                 line.find("/data/local/tmp/obrisk-xfer-") == std::string::npos;
            if (!helperTraffic && !line.starts_with("pkill")) {
                found.push_back(std::move(line));
            }
        }
        return found;
    }
    // The commands since the last call.
    Lines take() {
        Lines found = lines();
        bridge.clearSent();
        return found;
    }

    // Runs a coroutine on the loop; "ok" or the error as "<kind>: <reason>".
    template <class Task>
    std::string outcome(Task task) {
        return controlOutcome([&] { run(std::move(task)); });
    }
};

} // namespace obrisk::testing
