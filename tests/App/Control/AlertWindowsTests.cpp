#include "App/Control/AlertWindows.h"
#include "App/Control/MainLoop.h"
#include "BoundedWait.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>

namespace obrisk::testing {
namespace {

// Window programs stand in for the alert window as shell scripts: they read the alert's line as the
// window does and answer, or end, as a window might.
struct AlertWindowsTest : ::testing::Test {
    MainLoop loop;
    TempFolder folder;
    std::optional<std::size_t> pressed;

    AlertWindows::Command script(const std::string& body) const {
        return AlertWindows::Command{"/bin/sh", {"-c", body}};
    }
    void show(AlertWindows& windows, AlertRequest alert) {
        windows.show(std::move(alert), [this](std::size_t button) { pressed = button; });
    }
    std::size_t answer() {
        EXPECT_TRUE(loop.main.runUntil([this] { return pressed.has_value(); }, MainLoop::kGuard));
        return pressed.value_or(0);
    }
    std::string file(const std::string& name) const {
        std::ifstream in(folder / name);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static AlertRequest alert(std::string id) {
        return AlertRequest{std::move(id),
                            "An agent needs your help",
                            "Unlock \"it\"\n\nthen press Done",
                            {"Cancel", "Done"},
                            true};
    }
};

TEST_F(AlertWindowsTest, TheWindowGetsItsAlertAndItsPressedButtonComesBackOnMain) {
    AlertWindows windows(
        loop.main.executor(),
        script("read -r line; printf '%s\\n' \"$line\" > '" + (folder / "seen") + "'; echo 1"),
        {{"DISPLAY", ":7"}});
    show(windows, alert("a1"));
    EXPECT_EQ(answer(), 1u);
    EXPECT_EQ(file("seen"), AlertWindows::line(alert("a1")));
    EXPECT_EQ(AlertWindows::read(file("seen")), alert("a1"));
    for (const char* broken :
         {"", "{}", "[1]", R"({"id":"x","title":"t","body":"b","buttons":[2],"behind":false})"}) {
        EXPECT_EQ(AlertWindows::read(broken), std::nullopt) << broken;
    }
}

// A window that could not reach its display (or could not be started at all) says nothing: the
// alert is notShown, and so is one whose window went before any button was pressed.
TEST_F(AlertWindowsTest, AWindowThatEndsWithoutAPressIsNotShown) {
    struct Case {
        const char* what;
        AlertWindows::Command command;
    } cases[] = {
        {"no display", script("read -r line; exit 3")},
        {"gone after showing", script("read -r line; printf 'shown'; kill -9 $$")},
        {"not a button", script("read -r line; echo Done")},
        {"no program", {"/nonexistent/obrisk-alert-window", {}}},
    };
    for (const Case& c : cases) {
        pressed.reset();
        AlertWindows windows(loop.main.executor(), c.command, {});
        show(windows, alert(c.what));
        EXPECT_EQ(answer(), AlertPresenter::notShown) << c.what;
    }
}

// Taking the alert down ends its window, even one that no longer reads its input.
TEST_F(AlertWindowsTest, ClosingTheAlertEndsItsWindow) {
    const std::string pidFile = folder / "pid";
    AlertWindows windows(loop.main.executor(),
                         script("read -r line; echo $$ > '" + pidFile + ".new'; mv '" + pidFile + ".new' '" +
                                pidFile + "'; exec sleep 600"),
                         {});
    show(windows, alert("a2"));
    ASSERT_TRUE(eventually([&] { return !file("pid").empty(); }));
    const pid_t window = std::stoi(file("pid"));
    windows.close("a2");
    EXPECT_TRUE(eventually([&] { return ::kill(window, 0) != 0; })) << "the window process still runs";
    windows.close("a2"); // twice changes nothing
}

TEST(AlertWindowsDisplay, ADisplayIsNamedByEitherVariableWhenNotEmpty) {
    struct Case {
        std::map<std::string, std::string> environment;
        bool named;
    } cases[] = {
        {{}, false},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
        {{{"DISPLAY", ":0"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AlertWindows::namesDisplay(c.environment), c.named);
    }
}

} // namespace
} // namespace obrisk::testing
