#include "App/Control/AgentPanel.h"
#include "App/Control/AgentPill.h"
#include "App/Control/AgentRecentCall.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

AgentCallRecord finished(std::string tool, std::optional<double> duration, bool failed = false,
                         std::optional<std::string> error = std::nullopt) {
    AgentCallRecord call;
    call.id = "c1";
    call.tool = std::move(tool);
    call.started = std::chrono::system_clock::time_point(100s);
    call.duration = duration;
    call.failed = failed;
    call.error = std::move(error);
    return call;
}

TEST(AgentPill, TitleLabelAndTheCallsStatus) {
    EXPECT_EQ(AgentPill::title("Codex", "iPhone 16"), "Codex controls iPhone 16");
    EXPECT_EQ(AgentPill::accessibilityLabel("Codex", "iPhone 16"), "Codex is controlling iPhone 16");
    EXPECT_FALSE(AgentPill::callLine(std::nullopt)) << "no call yet: one line only";
    struct Case {
        AgentCallRecord call;
        std::string line;
    } cases[] = {
        {finished("device_tap", std::nullopt), "device_tap \u00b7 Running"},
        {finished("device_tap", 0.2), "device_tap \u00b7 Completed"},
        {finished("device_tap", 0.2, true, "busy"), "device_tap \u00b7 busy"},
        {finished("device_tap", 0.2, true), "device_tap \u00b7 Error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AgentPill::callLine(c.call), c.line);
    }
}

TEST(AgentRecentCall, ActionNames) {
    struct Case {
        std::string tool, action;
    } cases[] = {
        {"device_tap", "Tap"},
        {"device_double_tap", "Double tap"},
        {"device_web_open", "Open"},
        {"device_app_data", "Data"},
        {"", ""},
        {"Device call", "Device call"},
        {"device_app_web_x", "X"},
        {"app_device_tap", "Device tap"},
        {"perfprobe_fleet", "Perfprobe fleet"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AgentRecentCall::action(c.tool), c.action) << c.tool;
    }
}

TEST(AgentRecentCall, ExpiresFiveSecondsAfterTheCallEnded) {
    AgentCallRecord call = finished("device_tap", 1.5); // ended at 101.5 s
    auto at = [](double seconds) {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::duration<double>(seconds)));
    };
    EXPECT_FALSE(AgentRecentCall::isExpired(call, at(103.5))) << "ended 2 s ago: about 3 s more";
    EXPECT_FALSE(AgentRecentCall::isExpired(call, at(106.49)));
    EXPECT_TRUE(AgentRecentCall::isExpired(call, at(106.5)));
    EXPECT_EQ(AgentRecentCall::deadline(call), at(106.5));
    EXPECT_FALSE(AgentRecentCall::isExpired(finished("device_tap", std::nullopt), at(10'000)))
        << "a running call never expires";
}

TEST(AgentRecentCall, TooltipAndLabelNameTheOutcome) {
    AgentCallRecord tap = finished("device_tap", 0.1);
    EXPECT_EQ(AgentRecentCall::text(tap), "Agent \u00b7 Tap");
    EXPECT_EQ(AgentRecentCall::tooltip(tap, "Pixel 8"), "Last agent action on Pixel 8: device_tap, complete");
    EXPECT_EQ(AgentRecentCall::accessibilityLabel(tap, "Pixel 8"), "Agent Tap on Pixel 8, done");
    AgentCallRecord refused = finished("device_tap", 0.1, true, "notGranted");
    EXPECT_EQ(AgentRecentCall::tooltip(refused, "Pixel 8"),
              "Last agent action on Pixel 8: device_tap, notgranted");
    EXPECT_EQ(AgentRecentCall::accessibilityLabel(refused, "Pixel 8"), "Agent Tap on Pixel 8, failed");
    EXPECT_EQ(AgentRecentCall::tooltip(finished("device_tap", 0.1, true), "P"),
              "Last agent action on P: device_tap, error");
    EXPECT_EQ(AgentRecentCall::tooltip(finished("device_tap", std::nullopt), "P"),
              "Last agent action on P: device_tap, running");
}

TEST(AgentPanel, ShippedToolsAreQuotedPathsShownByTheirBareNames) {
    PrivateFolder folder("panel");
    std::filesystem::path bin = folder.path() / "it's an app";
    std::filesystem::create_directories(bin);
    std::filesystem::path app = bin / "ObriskDevices";
    auto place = [&](const char* name, mode_t mode) {
        std::ofstream(bin / name) << "#!/bin/sh\n";
        ::chmod((bin / name).c_str(), mode);
    };
    place("obrisk-devices", 0755);
    place("mcp", 0644);

    std::string installer = AgentPanel::shipped("obrisk-devices", app);
    EXPECT_EQ(installer, "'" + folder.path().string() + "/it'\\''s an app/obrisk-devices'");
    EXPECT_EQ(AgentPanel::shipped("mcp", app), "mcp") << "not executable: the bare name";
    EXPECT_EQ(AgentPanel::shipped("missing", app), "missing");

    AgentPanel panel(text::shellQuoted("/Apps/Obrisk Devices/mcp"), installer);
    std::vector<AgentPanel::Option> options = panel.options();
    ASSERT_EQ(options.size(), 4u);
    struct Shown {
        std::string title, full, shown;
    } expected[] = {
        {"All agents", installer + " install --global", "obrisk-devices install --global"},
        {"Claude Code", "claude mcp add obrisk -- '/Apps/Obrisk Devices/mcp'",
         "claude mcp add obrisk -- mcp"},
        {"Codex", "codex mcp add obrisk -- '/Apps/Obrisk Devices/mcp'", "codex mcp add obrisk -- mcp"},
        {"All agents and Cursor", installer + " install --global --cursor",
         "obrisk-devices install --global --cursor"},
    };
    for (std::size_t i = 0; i < options.size(); ++i) {
        EXPECT_EQ(options[i].title, expected[i].title);
        EXPECT_EQ(options[i].command, expected[i].full);
        EXPECT_EQ(panel.shortened(options[i].command), expected[i].shown);
    }

    AgentPanel bare("mcp", "obrisk-devices");
    EXPECT_EQ(bare.options()[1].command, "claude mcp add obrisk -- mcp");
    EXPECT_EQ(bare.shortened(bare.options()[1].command), bare.options()[1].command);
}

TEST(AgentPanel, ACommandBreaksOnlyAtItsSpaces) {
    struct Case {
        std::string_view command;
        std::size_t columns;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"obrisk-devices install --global", 40, {"obrisk-devices install --global"}},
        {"obrisk-devices install --global", 26, {"obrisk-devices install", "--global"}},
        {"obrisk-devices install --global --cursor", 25, {"obrisk-devices install", "--global --cursor"}},
        {"claude mcp add obrisk -- mcp", 12, {"claude mcp", "add obrisk", "-- mcp"}},
        // A word longer than the line is not cut.
        {"obrisk-devices install", 6, {"obrisk-devices", "install"}},
        {"", 10, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AgentPanel::lines(c.command, c.columns), c.lines) << c.command << " in " << c.columns;
    }
}

TEST(AgentPanel, CallStatusLines) {
    struct Case {
        AgentCallRecord call;
        std::string text;
        bool failed;
    } cases[] = {
        {finished("device_tap", std::nullopt), "Running", false},
        {finished("device_tap", 0.126), "Complete \u00b7 0.13 s", false},
        {finished("device_tap", 2.0, true), "Error \u00b7 2.00 s", true},
        {finished("device_tap", 0.0, true, "busy"), "busy \u00b7 0.00 s", true},
    };
    for (const Case& c : cases) {
        AgentPanel::CallStatus status = AgentPanel::status(c.call);
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.failed, c.failed);
    }
}

} // namespace
} // namespace obrisk
