#include "DeviceManagement/EmulatorHostPlan.h"

#include "ErrorSupport.h"
#include "Runtime/JSONValue.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

EmulatorHostPlan tuning() {
    EmulatorHostPlan plan;
    plan.launchArguments = {"-no-boot-anim"};
    plan.configChanges = {{"skin.dynamic", "no"},     {"hw.gpu.mode", "host"},
                          {"showDeviceFrame", "no"},  {"fastboot.forceColdBoot", "yes"},
                          {"hw.camera.back", "none"}, {"hw.ramSize", "2048"}};
    plan.removeKeys = {"skin.path"};
    plan.removePrefixes = {"hw.sensor.hinge"};
    return plan;
}

TEST(EmulatorHostOptions, JSONKeepsTheHelpersOrderAndOnlyPresentMembers) {
    EXPECT_EQ(EmulatorHostOptions{}.encoded(), "{}");
    EmulatorHostOptions options;
    options.snapshots = EmulatorHostOptions::Snapshots::quickBoot;
    options.ramMiB = 2048;
    options.gpu = EmulatorHostOptions::GPU::autoMode;
    options.lowRAM = false;
    EXPECT_EQ(options.encoded(), R"({"ram_mib":2048,"low_ram":false,"gpu":"auto","snapshots":"quick_boot"})");
    EXPECT_EQ(EmulatorHostOptions::decode(JSONValue::parse(options.encoded()), "x"), options);
    EXPECT_EQ(EmulatorHostOptions::decode(JSONValue::parse(R"({"cores":null,"other":1})"), "x"),
              EmulatorHostOptions{});
    for (std::string_view bad : {R"({"gpu":"metal"})", R"({"ram_mib":"2048"})", R"({"audio":1})"}) {
        EXPECT_THROW(EmulatorHostOptions::decode(JSONValue::parse(bad), "x"), DeviceManagementError) << bad;
    }

    EXPECT_EQ(hostPlanRequest(EmulatorProfile::slim, std::nullopt, std::nullopt), R"({"profile":"slim"})");
    EXPECT_EQ(
        hostPlanRequest(EmulatorProfile::headless, EmulatorHostOptions{}, std::string("system-images;a")),
        R"({"profile":"headless","options":{},"image":"system-images;a"})");
}

TEST(EmulatorHostPlan, RepliesNeedAllFourMembers) {
    auto plan = EmulatorHostPlan::decode(
        R"({"launch_arguments":["-memory","2048"],"config_changes":{"hw.ramSize":"2048"},"remove_keys":["a","a"],"remove_prefixes":["b."],"extra":1})");
    EXPECT_EQ(plan.launchArguments, (std::vector<std::string>{"-memory", "2048"}));
    EXPECT_EQ(plan.removeKeys, (std::set<std::string>{"a"}));
    for (std::string_view bad :
         {R"({"launch_arguments":[],"config_changes":{},"remove_keys":[]})",
          R"({"launch_arguments":[1],"config_changes":{},"remove_keys":[],"remove_prefixes":[]})", "nope"}) {
        EXPECT_EQ(failureOf([&] { EmulatorHostPlan::decode(bad); }).kind(),
                  DeviceManagementError::Kind::malformedOutput);
    }
}

TEST(EmulatorHostPlan, ApplyingReplacesRemovesAndAppendsSortedKeys) {
    std::string config =
        "avd.ini.encoding=UTF-8\nhw.ramSize = 1536\n\nskin.path=_no_skin\nhw.sensor.hinge.count=2\n"
        "=empty key\nplain line\n\n\n";
    std::string tuned = tuning().applying(config);
    EXPECT_EQ(
        tuned,
        "avd.ini.encoding=UTF-8\n\n=empty key\nplain line\nfastboot.forceColdBoot=yes\n"
        "hw.camera.back=none\nhw.gpu.mode=host\nhw.ramSize=2048\nshowDeviceFrame=no\nskin.dynamic=no\n");
    EXPECT_TRUE(tuning().matches(tuned));
    EXPECT_EQ(
        tuning().applying("a=1\r\nb=2\r\n"),
        "a=1\n\nb=2\nfastboot.forceColdBoot=yes\nhw.camera.back=none\nhw.gpu.mode=host\nhw.ramSize=2048\n"
        "showDeviceFrame=no\nskin.dynamic=no\n");
    // Every line and paragraph separator ends a line, so CR LF is two ends with an empty line between.
    const std::string planned =
        "fastboot.forceColdBoot=yes\nhw.camera.back=none\nhw.gpu.mode=host\nhw.ramSize=2048\n"
        "showDeviceFrame=no\nskin.dynamic=no\n";
    for (const auto& [separator, lines] : std::initializer_list<std::pair<std::string, std::string>>{
             {"\r\n", "a=1\n\nb=2\n"},
             {"\n\r", "a=1\n\nb=2\n"},
             {"\r", "a=1\nb=2\n"},
             {"\x0B", "a=1\nb=2\n"},
             {"\x0C", "a=1\nb=2\n"},
             {"\xC2\x85", "a=1\nb=2\n"},
             {"\xE2\x80\xA8", "a=1\nb=2\n"},
             {"\xE2\x80\xA9", "a=1\nb=2\n"},
         }) {
        EXPECT_EQ(tuning().applying("a=1" + separator + "b=2" + separator), lines + planned) << separator;
    }
    // A plan that changes nothing leaves the text byte for byte.
    EXPECT_EQ(EmulatorHostPlan{}.applying("a=1\r\nb=2"), "a=1\r\nb=2");
}

TEST(EmulatorHostPlan, MatchingNeedsEveryChangedKeyOnceAndNothingRemoved) {
    std::string tuned = tuning().applying("");
    struct Case {
        std::string text;
        bool matches;
    };
    for (const Case& c : std::initializer_list<Case>{
             {tuned, true},
             {tuned + "unrelated=1\n", true},
             {tuned + " hw.ramSize\t=  2048 \n", false},
             {tuned + "skin.path=x\n", false},
             {tuned + "hw.sensor.hinge.angles=1\n", false},
             {"fastboot.forceColdBoot=yes\nhw.camera.back=none\nhw.gpu.mode=host\nshowDeviceFrame=no\nskin."
              "dynamic=no\n",
              false},
             {"fastboot.forceColdBoot = yes\nhw.camera.back=none\nhw.gpu.mode=host\nhw.ramSize= 2048\n"
              "showDeviceFrame=no\nskin.dynamic=no\n",
              true},
         }) {
        EXPECT_EQ(tuning().matches(c.text), c.matches) << c.text;
    }
}

} // namespace
} // namespace obrisk
