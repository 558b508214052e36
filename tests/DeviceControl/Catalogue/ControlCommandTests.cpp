#include "DeviceControl/Catalogue/ControlCommand.h"

#include <gtest/gtest.h>

#include <variant>

namespace obrisk {
namespace {

using CommandFailure = ControlCommand::ParseFailure;
using CommandOutcome = std::variant<ControlCommand, CommandFailure>;

CommandOutcome parse(const std::vector<std::string>& words) {
    try {
        return ControlCommand::parse(words);
    } catch (const CommandFailure& failure) {
        return failure;
    }
}

std::string describe(const CommandOutcome& outcome) {
    if (const auto* failure = std::get_if<CommandFailure>(&outcome)) {
        return "failure " + std::to_string(static_cast<int>(failure->kind())) + " '" + failure->word() + "'";
    }
    const auto& command = std::get<ControlCommand>(outcome);
    return command.tool + " " + JSONValue(command.params).encoded();
}

struct Case {
    std::vector<std::string> words;
    CommandOutcome expected;
};

ControlCommand call(std::string tool, JSONValue params = JSONObject{}) {
    return ControlCommand{std::move(tool), *params.asObject()};
}

TEST(ControlCommandTests, WordsBecomeCallsOrFailures) {
    const std::vector<Case> cases = {
        {{}, CommandFailure::noCommand()},
        // Tool words: shorthands are rewritten, unknown ones are reported as typed.
        {{"tap"}, call("device_tap")},
        {{"pair-start"}, call("device_pair_start")},
        {{"device_tap"}, call("device_tap")},
        {{"perfprobe_fleet"}, call("perfprobe_fleet")},
        {{"device_pair-start"}, CommandFailure::unknownTool("device_pair-start")},
        {{"fly-away"}, CommandFailure::unknownTool("fly-away")},
        {{"perfprobe-fleet"}, CommandFailure::unknownTool("perfprobe-fleet")},
        {{"performance", "sim:A"}, call("perfprobe", JSONValue::object({{"deviceId", "sim:A"}}))},
        {{"performance-fleet"}, call("perfprobe_fleet")},
        // Positional words fill deviceId, or platform for a lease; a second one is stray.
        {{"lease", "ios"}, call("device_lease", JSONValue::object({{"platform", "ios"}}))},
        {{"boot", "sim:A"}, call("device_boot", JSONValue::object({{"deviceId", "sim:A"}}))},
        {{"tap", "sim:A", "sim:B"}, CommandFailure::stray("sim:B")},
        {{"tap", "--deviceId", "sim:A", "sim:B"}, CommandFailure::stray("sim:B")},
        {{"tap", "sim:A", "--deviceId", "sim:B"},
         call("device_tap", JSONValue::object({{"deviceId", "sim:B"}}))},
        // Options: dotted paths, flags, JSON values versus text.
        {{"tap", "sim:UDID", "--selector.id", "signIn", "--settle"},
         call("device_tap", JSONValue::object({{"deviceId", "sim:UDID"},
                                               {"selector", JSONValue::object({{"id", "signIn"}})},
                                               {"settle", true}}))},
        {{"tap", "--settle", "--x", "0.5"},
         call("device_tap", JSONValue::object({{"settle", true}, {"x", 0.5}}))},
        {{"press", "--count", "5", "--key", "home"},
         call("device_press", JSONValue::object({{"count", 5}, {"key", "home"}}))},
        {{"type", "--text", "hello world", "--submit", "true"},
         call("device_type", JSONValue::object({{"text", "hello world"}, {"submit", true}}))},
        {{"type", "--text", "\"5\""}, call("device_type", JSONValue::object({{"text", "5"}}))},
        {{"type", "--text", "null"}, call("device_type", JSONValue::object({{"text", nullptr}}))},
        {{"launch", "--arguments", "[\"-a\",1]", "--environment", "{\"K\":\"v\"}"},
         call("device_launch", JSONValue::object({{"arguments", JSONValue::array({"-a", 1})},
                                                  {"environment", JSONValue::object({{"K", "v"}})}}))},
        {{"type", "--text", "{not json"}, call("device_type", JSONValue::object({{"text", "{not json"}}))},
        {{"scroll", "--distance", "-0.25"}, call("device_scroll", JSONValue::object({{"distance", -0.25}}))},
        // Only device_boot's --snapshot keeps its value as text.
        {{"boot", "--snapshot", "5"}, call("device_boot", JSONValue::object({{"snapshot", "5"}}))},
        {{"boot", "--profile", "5"}, call("device_boot", JSONValue::object({{"profile", 5}}))},
        {{"tap", "--snapshot", "5"}, call("device_tap", JSONValue::object({{"snapshot", 5}}))},
        // Paths build objects, replacing a non-object on the way; empty paths store nothing.
        {{"tap", "--a.b", "1", "--a.c", "2"},
         call("device_tap", JSONValue::object({{"a", JSONValue::object({{"b", 1}, {"c", 2}})}}))},
        {{"tap", "--a", "1", "--a.b", "2"},
         call("device_tap", JSONValue::object({{"a", JSONValue::object({{"b", 2}})}}))},
        {{"tap", "--a..b", "1"},
         call("device_tap", JSONValue::object({{"a", JSONValue::object({{"b", 1}})}}))},
        {{"tap", "--", "sim:A"}, call("device_tap")},
        {{"tap", "--..", "1", "sim:A"}, call("device_tap", JSONValue::object({{"deviceId", "sim:A"}}))},
        {{"tap", "--x", "1", "--x", "2"}, call("device_tap", JSONValue::object({{"x", 2}}))},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const auto& w : c.words) {
            words += "[" + w + "]";
        }
        EXPECT_EQ(describe(parse(c.words)), describe(c.expected)) << words;
        EXPECT_TRUE(parse(c.words) == c.expected) << words;
    }
}

TEST(ControlCommandTests, UnknownToolMessageNamesTheWordAsTyped) {
    EXPECT_STREQ(CommandFailure::unknownTool("fly-away").what(),
                 "fly-away is not a tool. obrisk-devices tools lists them.");
    EXPECT_FALSE(CommandFailure::stray("a") == CommandFailure::stray("b"));
    EXPECT_FALSE(CommandFailure::stray("a") == CommandFailure::unknownTool("a"));
}

TEST(ControlCommandTests, OnlyDeviceActingToolsNeedALease) {
    for (const char* tool :
         {"device_select", "device_list", "device_capabilities", "device_boot", "device_shutdown",
          "device_erase", "perfprobe", "perfprobe_fleet", "device_open", "device_close", "device_lease",
          "device_release", "device_batch", "device_pair_start", "device_pair_stop", "device_pair_call"}) {
        EXPECT_FALSE(ControlCommand::parse({tool}).needsLease()) << tool;
    }
    for (const char* tool : {"device_tap", "device_screenshot", "device_web_eval", "device_wait_seconds"}) {
        EXPECT_TRUE(ControlCommand::parse({tool}).needsLease()) << tool;
    }
}

TEST(ControlCommandTests, LinesSplitIntoWords) {
    using Words = std::vector<std::string>;
    const std::vector<std::pair<std::string, Words>> cases = {
        {"tap 'two words' \"\"", {"tap", "two words", ""}},
        {"   \t  ", {}},
        {"", {}},
        {"  tap\tsim:A  ", {"tap", "sim:A"}},
        {"a\"b c\"d", {"ab cd"}},
        {"say \"it's\" 'a \"b\"'", {"say", "it's", "a \"b\""}},
        {"back\\slash 'x\\' y", {"back\\slash", "x\\", "y"}},
        {"open 'never closed", {"open", "never closed"}},
        {"''", {""}},
        {"--selector.text 'Sign in' --settle", {"--selector.text", "Sign in", "--settle"}},
    };
    for (const auto& [line, words] : cases) {
        EXPECT_EQ(ControlCommand::words(line), words) << line;
    }
}

} // namespace
} // namespace obrisk
