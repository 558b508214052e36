#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Protocol/ControlNetworkCondition.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace obrisk {
namespace {

using testing::readFile;

const JSONValue& inputOf(std::string_view name) {
    const ControlTool* tool = ControlTools::find(name);
    EXPECT_NE(tool, nullptr) << name;
    static const JSONValue none;
    return tool ? tool->input : none;
}

const JSONObject& propertiesOf(std::string_view name) {
    static const JSONObject none;
    const JSONValue* properties = inputOf(name)["properties"];
    return properties && properties->asObject() ? *properties->asObject() : none;
}

std::set<std::string> keysOf(const JSONObject& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object) {
        keys.insert(key);
    }
    return keys;
}

std::vector<std::string> namesIn(const JSONValue& listing) {
    std::vector<std::string> names;
    for (const JSONValue& tool : *listing.asArray()) {
        names.push_back(*tool["name"]->asString());
    }
    return names;
}

// The whole listing, byte for byte: any change to a name, text, schema or the order shows here.
// The file holds one tool per line so that a change reads as a small diff; on a deliberate change,
// review the written file and copy it over the golden one.
TEST(ControlToolsTests, FullListingMatchesTheGoldenFile) {
    const JSONValue listing = ControlTools::list(std::nullopt);
    std::string actual = "[\n";
    for (const JSONValue& tool : *listing.asArray()) {
        if (actual.size() > 2) {
            actual += ",\n";
        }
        tool.write(actual);
    }
    actual += "\n]\n";
    const std::string golden = readFile(std::string(OBRISK_TEST_DATA_DIR) + "/tool-catalog.json");
    std::string written;
    if (actual != golden) {
        written = (std::filesystem::current_path() / "tool-catalog.actual.json").string();
        std::ofstream(written, std::ios::binary) << actual;
    }
    EXPECT_TRUE(actual == golden) << "the listing differs; the new one is in " << written;
    EXPECT_EQ(listing.encoded(), ControlTools::list(std::nullopt).encoded());
}

TEST(ControlToolsTests, ListsJoinInOrderWithUniqueNames) {
    const std::vector<size_t> sizes = {
        ControlTools::lifecycle().size(),  ControlTools::screenAndTree().size(),
        ControlTools::ocr().size(),        ControlTools::input().size(),
        ControlTools::apps().size(),       ControlTools::state().size(),
        ControlTools::conditions().size(), ControlTools::agentVerbs().size(),
        ControlTools::utilities().size(),  ControlTools::web().size()};
    EXPECT_EQ(sizes, (std::vector<size_t>{15, 6, 3, 7, 7, 9, 11, 7, 15, 6}));
    ASSERT_EQ(ControlTools::all().size(), 86u);
    EXPECT_EQ(ControlTools::names().size(), 86u);
    EXPECT_TRUE(ControlTools::names().contains("perfprobe"));
    EXPECT_TRUE(ControlTools::names().contains("perfprobe_fleet"));
    EXPECT_EQ(ControlTools::all().front().name, "device_list");
    EXPECT_EQ(ControlTools::all()[21].name, "device_ocr"); // ocr follows lifecycle and screen
    EXPECT_EQ(ControlTools::all().back().name, "device_web_screenshot");
}

TEST(ControlToolsTests, CoreProfileIsExactAndCaseSensitive) {
    const std::vector<std::string> core = {
        "device_list",     "device_capabilities", "device_open", "device_close",     "device_screenshot",
        "device_snapshot", "device_wait",         "device_ocr",  "device_find_text", "device_tap_text",
        "device_tap",      "device_swipe",        "device_type", "device_press",     "device_launch"};
    EXPECT_EQ(namesIn(ControlTools::list("core")), core);
    for (std::optional<std::string_view> profile :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
          std::optional<std::string_view>{"Core"}, std::optional<std::string_view>{"all"}}) {
        EXPECT_EQ(ControlTools::list(profile).asArray()->size(), 86u) << profile.value_or("(none)");
    }
}

// The variable is set and cleared only inside this test, before any other thread could read it.
TEST(ControlToolsTests, McpListFollowsTheEnvironmentOnEveryRead) {
    const char* saved = std::getenv("OBRISK_DEVICES_TOOLS");
    const std::string restore = saved ? saved : "";
    unsetenv("OBRISK_DEVICES_TOOLS");
    EXPECT_EQ(ControlTools::mcpList().asArray()->size(), 86u);
    setenv("OBRISK_DEVICES_TOOLS", "core", 1);
    EXPECT_EQ(ControlTools::mcpList().asArray()->size(), 15u);
    setenv("OBRISK_DEVICES_TOOLS", "", 1);
    EXPECT_EQ(ControlTools::mcpList().asArray()->size(), 86u);
    if (saved) {
        setenv("OBRISK_DEVICES_TOOLS", restore.c_str(), 1);
    } else {
        unsetenv("OBRISK_DEVICES_TOOLS");
    }
}

// Reading tools are closed to unknown keys; acting tools carry settle and stay open, because
// the pair call treats a tool as acting exactly when its schema has `settle`.
TEST(ControlToolsTests, StrictReadingAndOpenActingSchemas) {
    const std::set<std::string> open = {"device_tap",
                                        "device_long_press",
                                        "device_swipe",
                                        "device_pinch",
                                        "device_scroll",
                                        "device_type",
                                        "device_press",
                                        "device_install",
                                        "device_uninstall",
                                        "device_launch",
                                        "device_terminate",
                                        "device_open_url",
                                        "device_clipboard_set",
                                        "device_orientation",
                                        "device_appearance",
                                        "device_location",
                                        "device_permission",
                                        "device_push_file",
                                        "device_pull_file",
                                        "device_tap_text",
                                        "device_environment",
                                        "device_network",
                                        "device_route",
                                        "device_notify",
                                        "device_permission_reset",
                                        "device_status_bar",
                                        "device_preferences",
                                        "device_shortcut",
                                        "device_camera",
                                        "device_fill",
                                        "device_scroll_to",
                                        "device_handle_alert",
                                        "device_go_back",
                                        "device_hide_keyboard",
                                        "device_double_tap",
                                        "device_drag",
                                        "device_system_gesture",
                                        "device_reconnect",
                                        "device_forget",
                                        "device_open_settings",
                                        "device_location_clear",
                                        "device_build_run",
                                        "device_app_data",
                                        "device_web_open",
                                        "device_web_eval"};
    for (const ControlTool& tool : ControlTools::all()) {
        const bool acting = open.contains(tool.name);
        const JSONValue* closed = tool.input["additionalProperties"];
        EXPECT_EQ(closed != nullptr, !acting) << tool.name;
        if (closed) {
            EXPECT_EQ(*closed, JSONValue(false)) << tool.name;
        }
        EXPECT_EQ(propertiesOf(tool.name).contains("settle"), acting) << tool.name;
        EXPECT_EQ(*tool.input["type"], JSONValue("object")) << tool.name;
        if (const JSONValue* required = tool.input["required"]) {
            EXPECT_FALSE(required->asArray()->empty()) << tool.name;
        }
    }
}

TEST(ControlToolsTests, SchemaShapesOfTypicalTools) {
    EXPECT_EQ(inputOf("device_list"),
              JSONValue::object(
                  {{"type", "object"}, {"properties", JSONObject{}}, {"additionalProperties", false}}));
    EXPECT_EQ(keysOf(*inputOf("device_tap").asObject()), (std::set<std::string>{"type", "properties"}));
    EXPECT_EQ(keysOf(propertiesOf("device_tap")),
              (std::set<std::string>{"deviceId", "settle", "selector", "x", "y"}));
    EXPECT_EQ(keysOf(propertiesOf("device_double_tap")), keysOf(propertiesOf("device_tap")));
    for (const char* name : {"device_lease", "device_batch", "device_pair_call"}) {
        EXPECT_EQ(inputOf(name)["properties"]->operator[]("deviceId") != nullptr,
                  std::string(name) == "device_batch");
    }
    EXPECT_EQ(*inputOf("device_select")["required"], JSONValue::array({"deviceId"}));
    EXPECT_EQ(keysOf(propertiesOf("device_select")), (std::set<std::string>{"deviceId"}));
    EXPECT_EQ(*inputOf("device_swipe")["required"], JSONValue::array({"from", "to"}));
    EXPECT_EQ(*inputOf("device_permission")["required"], JSONValue::array({"permission", "app", "granted"}));
    // The selector schema is embedded whole, its own description and closedness included.
    EXPECT_EQ(propertiesOf("device_fill").at("selector"), ControlTools::selector());
    EXPECT_EQ(propertiesOf("device_scroll_to").at("within"), ControlTools::selector());
    const JSONValue& dragFrom = propertiesOf("device_drag").at("from");
    EXPECT_EQ(*dragFrom["additionalProperties"], JSONValue(false));
    EXPECT_EQ(dragFrom["required"], nullptr);
    const JSONValue& perfRequired = propertiesOf("perfprobe").at("required");
    EXPECT_EQ(*perfRequired["minItems"], JSONValue(1));
    EXPECT_EQ(*perfRequired["maxItems"], JSONValue(32));
    EXPECT_EQ(propertiesOf("perfprobe").at("action")["enum"]->asArray()->size(), 21u);
}

TEST(ControlToolsTests, EnumerationsComeFromTheirTypes) {
    const JSONValue& keys = *propertiesOf("device_press").at("key")["enum"];
    ASSERT_EQ(keys.asArray()->size(), 19u);
    EXPECT_EQ(keys.asArray()->front(), JSONValue("home"));
    EXPECT_EQ((*keys.asArray())[16], JSONValue("crownDown"));
    EXPECT_EQ((*keys.asArray())[17], JSONValue("siri"));
    EXPECT_EQ(keys.asArray()->back(), JSONValue("mute"));

    JSONArray conditions;
    for (ControlNetworkCondition condition : allCases<ControlNetworkCondition>()) {
        conditions.emplace_back(rawValue(condition));
        EXPECT_EQ(choiceFromRaw<ControlNetworkCondition>(rawValue(condition)), condition);
    }
    EXPECT_EQ(*propertiesOf("device_network").at("condition")["enum"], JSONValue(conditions));
    EXPECT_EQ(*propertiesOf("device_network").at("condition")["enum"],
              JSONValue::array({"full", "wifi", "lte", "threeG", "edge", "offline", "packetLoss"}));
    EXPECT_EQ(choiceFromRaw<ControlNetworkCondition>("WiFi"), std::nullopt);
}

TEST(ControlToolsTests, UnitingArgumentMapsKeepsTheFirstEntry) {
    const ControlTools::Arguments own{{"deviceId", ControlTools::text("mine")},
                                      {"extra", ControlTools::flag("x")}};
    const ControlTools::Arguments united = ControlTools::unite(ControlTools::device(), own);
    EXPECT_EQ(united.at("deviceId"), ControlTools::device().at("deviceId"));
    EXPECT_TRUE(united.contains("extra"));
}

} // namespace
} // namespace obrisk
