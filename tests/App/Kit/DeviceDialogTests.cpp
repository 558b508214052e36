#include "AppHome.h"
#include "SpawnedChild.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

// On an X display, as a person sees it: a dialog opened over the window the person types in comes
// in front and takes the keyboard; in a self-test run it opens behind that window, which keeps the
// keyboard.
TEST(DeviceDialog, APanelComesInFrontWithTheKeyboardExceptInASelfTestRun) {
    testing::VirtualDisplay x;
    if (!x.usable()) {
        GTEST_SKIP() << "Xvfb is not installed (scripts/packages lists xvfb)";
    }
    testing::AppHome home; // private folders, and the desktop libraries' lasting caches left to them
    std::vector<std::string> environment{"DISPLAY=" + x.display, "QT_QPA_PLATFORM=xcb"};
    for (const auto& [name, value] : home.environment()) {
        environment.push_back(name + "=" + value);
    }
    struct Case {
        std::vector<std::string> arguments;
        const char* seen;
    };
    const Case cases[] = {
        {{}, "focus: dialog\nstack: above\n"},
        {{"--self-test"}, "focus: window\nstack: below\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "a person's run" : "self-test");
        testing::ChildResult run = testing::runChild(std::string(OBRISK_BIN_DIR) + "/kit_dialog_focus_probe",
                                                     c.arguments, {}, &environment);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out, c.seen) << run.err;
    }
}

} // namespace
} // namespace obrisk
