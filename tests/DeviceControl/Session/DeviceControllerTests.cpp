#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "RunToEnd.h"

#include <gtest/gtest.h>

#include <functional>

namespace obrisk {
namespace {

class BareController : public virtual DeviceController {
public:
    explicit BareController(ControlDeviceKind kind) : kind_(kind) { }
    ControlDeviceKind kind() const override { return kind_; }

private:
    ControlDeviceKind kind_;
};

// Implements only the forms the forwarding defaults lead to, and records what reached it.
class KeyedController : public BareController {
public:
    using BareController::BareController;
    using DeviceController::launch;
    using DeviceController::screenshot;

    std::vector<std::string> calls;

    boost::asio::awaitable<void> press(ControlKey key, std::stop_token) override {
        calls.push_back("press " + std::string(rawValue(key)));
        co_return;
    }
    boost::asio::awaitable<void> launch(std::string app, std::vector<std::string> arguments,
                                        std::stop_token) override {
        std::string call = "launch " + app;
        for (const auto& argument : arguments) {
            call += " " + argument;
        }
        calls.push_back(call);
        co_return;
    }
    boost::asio::awaitable<ControlImage> screenshot(ControlImageFormat format,
                                                    std::optional<std::int64_t> maxEdge) override {
        co_return ControlImage{.data = "pixels", .format = format, .width = maxEdge.value_or(0), .height = 1};
    }
    boost::asio::awaitable<ControlNode> snapshot(std::stop_token) override {
        throw ControlError::unavailable("tree reader gone");
        co_return ControlNode{};
    }
};

class UtilityController : public BareController, public DeviceUtilityController {
public:
    using BareController::BareController;
    ControlDeviceKind kind() const override { return BareController::kind(); }
    std::set<std::string, std::less<>> supportedUtilities() const override {
        return {"device_crash", "device_crashes"};
    }
};

TEST(DeviceController, EveryDefaultRefusesWithItsFeatureText) {
    BareController device(ControlDeviceKind::emulator);
    using Call = std::function<void()>;
    const std::vector<std::pair<std::string, Call>> table{
        {"screenshot", [&] { runToEnd(device.screenshot(ControlImageFormat::png, std::nullopt)); }},
        {"screenshot", [&] { runToEnd(device.screenshot(ControlImageFormat::jpeg, 100, 0.5)); }},
        {"recording", [&] { runToEnd(device.startRecording("/tmp/m.mp4")); }},
        {"recording", [&] { runToEnd(device.stopRecording()); }},
        {"gestures",
         [&] {
             runToEnd(device.perform(ControlGesture::tap({0.5, 0.5})));
         }},
        {"volumeUp key", [&] { runToEnd(device.press(ControlKey::volumeUp)); }},
        {"delete key", [&] { runToEnd(device.pressNamed("delete", {})); }},
        {"typing", [&] { runToEnd(device.type("hello")); }},
        {"field replacement", [&] { runToEnd(device.clearFocusedField(ControlNode{})); }},
        {"semantic back navigation", [&] { runToEnd(device.goBack()); }},
        {"keyboard dismissal", [&] { runToEnd(device.hideKeyboard()); }},
        {"UI tree", [&] { runToEnd(device.snapshot()); }},
        {"UI tree", [&] { runToEnd(device.alertSnapshot()); }},
        {"OCR", [&] { runToEnd(device.readText(ControlOCROptions{})); }},
        {"app list", [&] { runToEnd(device.listApps()); }},
        {"install", [&] { runToEnd(device.install("/tmp/a.apk")); }},
        {"uninstall", [&] { runToEnd(device.uninstall("com.example")); }},
        {"launch", [&] { runToEnd(device.launch("com.example", std::vector<std::string>{"-x"})); }},
        {"launch",
         [&] { runToEnd(device.launch("com.example", ControlLaunchOptions{.arguments = {"-x"}})); }},
        {"terminate", [&] { runToEnd(device.terminate("com.example")); }},
        {"open URL", [&] { runToEnd(device.openURL("https://example.com")); }},
        {"foreground app", [&] { runToEnd(device.foregroundApp()); }},
        {"logs", [&] { runToEnd(device.logs(std::nullopt, std::nullopt, 10)); }},
        {"clipboard", [&] { runToEnd(device.clipboard()); }},
        {"clipboard", [&] { runToEnd(device.setClipboard("x")); }},
        {"orientation", [&] { runToEnd(device.setOrientation(ControlOrientation::landscapeLeft)); }},
        {"appearance", [&] { runToEnd(device.setAppearance(ControlAppearance::dark)); }},
        {"location", [&] { runToEnd(device.setLocation(1, 2)); }},
        {"permissions", [&] { runToEnd(device.setPermission("camera", "com.example", true)); }},
        {"file push", [&] { runToEnd(device.pushFile("/tmp/f", std::nullopt, "/sdcard/f")); }},
        {"file pull", [&] { runToEnd(device.pullFile("com.example", "f", "/tmp/f")); }},
    };
    for (const auto& [feature, call] : table) {
        EXPECT_EQ(unsupportedReason(call), "emulator has no " + feature + " yet.") << feature;
    }
}

TEST(DeviceController, HarmlessDefaultsAnswerEmpty) {
    BareController device(ControlDeviceKind::simulator);
    EXPECT_TRUE(device.declaredUnsupported().empty());
    EXPECT_EQ(runToEnd(device.deviceInfo()).size(), 0u);
    EXPECT_EQ(runToEnd(device.frameIdentity()), std::nullopt);
    EXPECT_NO_THROW(device.validateText("password\n\t\xF0\x9F\x98\x80"));
}

TEST(DeviceController, KindWordIsTheWireName) {
    for (auto [kind, word] : std::vector<std::pair<ControlDeviceKind, std::string>>{
             {ControlDeviceKind::simulator, "simulator"},
             {ControlDeviceKind::iPhone, "iPhone"},
             {ControlDeviceKind::emulator, "emulator"},
             {ControlDeviceKind::androidPhone, "androidPhone"}}) {
        BareController device(kind);
        EXPECT_EQ(unsupportedReason([&] { runToEnd(device.pressNamed("back", {})); }),
                  word + " has no back key yet.");
    }
}

TEST(DeviceController, NamedKeysForwardOnlyPlainKeyNames) {
    KeyedController device(ControlDeviceKind::simulator);
    runToEnd(device.pressNamed("home", {}));
    EXPECT_EQ(device.calls, std::vector<std::string>{"press home"});

    EXPECT_EQ(unsupportedReason([&] { runToEnd(device.pressNamed("home", {ControlModifier::shift})); }),
              "simulator does not support home with these modifiers.");
    EXPECT_EQ(unsupportedReason([&] { runToEnd(device.pressNamed("f5", {})); }),
              "simulator does not support f5 with these modifiers.");
    EXPECT_EQ(unsupportedReason([&] { runToEnd(device.pressNamed("Home", {})); }),
              "simulator does not support Home with these modifiers.");
    EXPECT_EQ(device.calls.size(), 1u);
}

TEST(DeviceController, LaunchOptionsForwardOnlyArguments) {
    KeyedController device(ControlDeviceKind::emulator);
    runToEnd(device.launch("com.example", ControlLaunchOptions{.arguments = {"-a", "b"}}));
    EXPECT_EQ(device.calls, std::vector<std::string>{"launch com.example -a b"});

    const std::string refused = "emulator has no verified launch environment, language or locale support.";
    for (const auto& options : std::vector<ControlLaunchOptions>{
             {.environment = {{"A", "1"}}},
             {.language = ""},
             {.locale = "fr_FR"},
         }) {
        EXPECT_EQ(unsupportedReason([&] { runToEnd(device.launch("com.example", options)); }), refused);
    }
    EXPECT_EQ(device.calls.size(), 1u);
}

TEST(DeviceController, ForwardingDefaultsKeepTheImplementationsOutcome) {
    KeyedController device(ControlDeviceKind::iPhone);
    auto image = runToEnd(device.screenshot(ControlImageFormat::jpeg, 640, 0.3));
    EXPECT_EQ(image.data, "pixels");
    EXPECT_EQ(image.format, ControlImageFormat::jpeg);
    EXPECT_EQ(image.width, 640);

    try {
        runToEnd(device.alertSnapshot());
        ADD_FAILURE() << "the tree reader's failure was lost";
    } catch (const ControlError& error) {
        EXPECT_EQ(error, ControlError::unavailable("tree reader gone"));
    }
}

TEST(DeviceController, MissingUtilities) {
    BareController plain(ControlDeviceKind::androidPhone);
    auto all = ControlUtilities::missing(plain);
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all.at("device_build_run"), "androidPhone has no verified device_build_run implementation.");

    UtilityController utilities(ControlDeviceKind::simulator);
    auto rest = ControlUtilities::missing(utilities);
    EXPECT_EQ(rest.size(), 7u);
    EXPECT_FALSE(rest.contains("device_crash"));
    EXPECT_FALSE(rest.contains("device_crashes"));
    EXPECT_EQ(rest.at("device_reconnect"), "simulator has no verified device_reconnect implementation.");
    EXPECT_EQ(unsupportedReason([&] { runToEnd(utilities.utility("device_crash", {})); }),
              "simulator has no verified device_crash implementation.");
}

TEST(DeviceController, ModifiersByWireName) {
    EXPECT_EQ(allCases<ControlModifier>().size(), 4u);
    EXPECT_EQ(choiceFromRaw<ControlModifier>("command"), ControlModifier::command);
    EXPECT_EQ(choiceFromRaw<ControlModifier>("meta"), std::nullopt);
    EXPECT_EQ(ControlUtilities::tools().size(), 9u);
}

} // namespace
} // namespace obrisk
