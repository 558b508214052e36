#include "DeviceControl/Session/ControlChange.h"
#include "DeviceControl/Session/DeviceController.h"
#include "RunToEnd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

// Records which operation reached it, with its values.
class RecordingController : public DeviceController {
public:
    using DeviceController::launch;
    std::vector<std::string> calls;

    ControlDeviceKind kind() const override { return ControlDeviceKind::emulator; }
    boost::asio::awaitable<void> install(std::filesystem::path package, std::stop_token) override {
        calls.push_back("install " + package.string());
        co_return;
    }
    boost::asio::awaitable<void> launch(std::string app, ControlLaunchOptions options,
                                        std::stop_token) override {
        std::string call = "launch " + app;
        for (const auto& [name, value] : options.environment) {
            call += " " + name + "=" + value;
        }
        calls.push_back(call);
        co_return;
    }
    boost::asio::awaitable<void> setClipboard(std::string text, std::stop_token) override {
        calls.push_back("clipboard " + text);
        co_return;
    }
    boost::asio::awaitable<void> setLocation(double latitude, double longitude, std::stop_token) override {
        calls.push_back("location " + std::to_string(latitude) + " " + std::to_string(longitude));
        co_return;
    }
    boost::asio::awaitable<void> pullFile(std::optional<std::string> app, std::string devicePath,
                                          std::filesystem::path local, std::stop_token) override {
        calls.push_back("pull " + app.value_or("-") + " " + devicePath + " " + local.string());
        co_return;
    }
};

// "ok <reply>", or the refusal's message.
std::string outcome(const char* tool, const char* json) {
    std::string reply;
    std::string refusal = invalidMessage([&] {
        reply = JSONValue(ControlChange::read(tool, ControlArgs(JSONValue::parse(json))).reply).encoded();
    });
    return refusal == "ok" ? "ok " + reply : refusal;
}

TEST(ControlChangeTests, ArgumentTextsAndReplies) {
    struct Case {
        const char* tool;
        const char* args;
        const char* outcome;
    };
    const Case cases[] = {
        {"device_frobnicate", R"({})", "unknown method: device_frobnicate is not a tool."},
        {"Device_install", R"({"path": "/a.app"})", "unknown method: Device_install is not a tool."},
        {"device_install", R"({})", "path must be a non-empty string."},
        {"device_install", R"({"path": "build/a.app"})", "path must be an absolute path."},
        {"device_install", R"({"path": "/tmp/a.apk"})", R"(ok {"installed":"/tmp/a.apk"})"},
        {"device_uninstall", R"({"app": ""})", "app must be a non-empty string."},
        {"device_launch", R"({"app": "com.x", "environment": {"A=B": "c"}})",
         "environment must have valid names and string values without NUL."},
        {"device_launch", R"({"app": "com.x", "environment": null})", R"(ok {"launched":"com.x"})"},
        {"device_launch", R"({"app": "com.x", "arguments": "-v"})", "arguments must be a list of strings."},
        {"device_terminate", R"({"app": "com.x"})", R"(ok {"terminated":"com.x"})"},
        {"device_open_url", R"({"url": "settings"})", "url must be an absolute URL."},
        {"device_open_url", R"({"url": "http://exa mple.com"})", "url must be an absolute URL."},
        {"device_open_url", R"({"url": "myapp://open/item?id=7&x=%20y"})",
         R"(ok {"opened":"myapp://open/item?id=7&x=%20y"})"},
        {"device_open_url", R"({"url": "https://example.com/page#top"})",
         R"(ok {"opened":"https://example.com/page#top"})"},
        {"device_open_url", R"({"url": "myapp://x#y"})", R"(ok {"opened":"myapp://x#y"})"},
        {"device_open_url", R"({"url": "#top"})", "url must be an absolute URL."},
        {"device_clipboard_set", R"({"text": ""})", R"(ok {"copied":0})"},
        {"device_clipboard_set", R"({"text": 5})", "text must be a string."},
        {"device_clipboard_set", R"({})", "text must be a string."},
        {"device_clipboard_set", R"({"text": null})", "text must be a string."},
        {"device_clipboard_set", "{\"text\": \"na\u00EFve\"}", R"(ok {"copied":5})"},
        {"device_clipboard_set", "{\"text\": \"nai\u0308ve\"}", R"(ok {"copied":5})"},
        {"device_orientation", R"({"orientation": "Portrait"})", "Portrait is not a valid orientation."},
        {"device_orientation", R"({"orientation": "landscapeLeft"})",
         R"(ok {"orientation":"landscapeLeft"})"},
        {"device_appearance", R"({"appearance": "dim"})", "dim is not a valid appearance."},
        {"device_location", R"({"latitude": 90, "longitude": -180})",
         R"(ok {"latitude":90.0,"longitude":-180.0})"},
        {"device_location", R"({"latitude": 90.5, "longitude": 500})",
         "latitude must be a number from -90.0 to 90.0."},
        {"device_location", R"({"latitude": -90, "longitude": 180.5})",
         "longitude must be a number from -180.0 to 180.0."},
        {"device_permission", R"({"app": "com.x", "granted": "true"})",
         "permission must be a non-empty string."},
        {"device_permission", R"({"permission": "camera", "app": "com.x", "granted": "true"})",
         "granted must be true or false."},
        {"device_permission", R"({"permission": "camera", "app": "com.x", "granted": null})",
         "granted must be true or false."},
        {"device_permission", R"({"permission": "camera", "app": "com.x", "granted": false})",
         R"(ok {"app":"com.x","granted":false,"permission":"camera"})"},
        {"device_push_file", R"({"localPath": "/tmp/in.txt", "app": null, "path": "Documents/in.txt"})",
         R"(ok {"pushed":"Documents/in.txt"})"},
        {"device_push_file", R"({"localPath": "/tmp/in.txt", "app": 3, "path": "x"})",
         "app must be a string."},
        {"device_pull_file", R"({"localPath": "/tmp/out.txt", "path": ""})",
         "path must be a non-empty string."},
        {"device_pull_file", R"({"localPath": "/tmp/out.txt", "path": "log.txt"})",
         R"(ok {"pulled":"/tmp/out.txt"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.tool, c.args), c.outcome) << c.tool << " " << c.args;
    }
}

TEST(ControlChangeTests, ApplyCallsTheOneControllerOperation) {
    RecordingController controller;
    auto apply = [&](const char* tool, const char* json) {
        auto change = ControlChange::read(tool, ControlArgs(JSONValue::parse(json)));
        runToEnd(ControlChange::apply(controller, std::move(change)));
    };
    apply("device_install", R"({"path": "/tmp/a.apk"})");
    apply("device_launch", R"({"app": "com.x", "environment": {"MODE": "test"}})");
    apply("device_clipboard_set", R"({"text": ""})");
    apply("device_location", R"({"latitude": 1.5, "longitude": 2})");
    apply("device_pull_file", R"({"localPath": "/tmp/out", "path": "log.txt"})");
    EXPECT_EQ(controller.calls,
              (std::vector<std::string>{"install /tmp/a.apk", "launch com.x MODE=test", "clipboard ",
                                        "location 1.500000 2.000000", "pull - log.txt /tmp/out"}));

    // What the controller does not offer is refused in its own words.
    EXPECT_EQ(unsupportedReason([&] { apply("device_appearance", R"({"appearance": "dark"})"); }),
              "emulator has no appearance yet.");
    auto dark =
        ControlChange::read("device_appearance", ControlArgs(JSONValue::parse(R"({"appearance": "dark"})")));
    EXPECT_EQ(dark.appliedAppearance(), ControlAppearance::dark);
    EXPECT_TRUE(ControlChange::isChange("device_pull_file"));
    EXPECT_FALSE(ControlChange::isChange("device_tap"));
}

} // namespace
} // namespace obrisk
