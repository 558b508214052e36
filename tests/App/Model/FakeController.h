#pragma once

// A device controller for the model's command tests: what it declares unsupported, the utilities
// it offers, what each call answers (success, or a failure the test chooses) and what it was asked.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "DeviceControl/Session/DeviceEnvironmentController.h"
#include "Runtime/OneShot.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk::modeltest {

class FakeController : public DeviceUtilityController {
public:
    ControlDeviceKind deviceKind = ControlDeviceKind::simulator;
    Reasons declared;
    std::set<std::string, std::less<>> utilities;
    // What the next calls fail with (none: they succeed).
    std::exception_ptr failure;
    // What the calls whose line starts with the key fail with, before `failure` is looked at.
    std::map<std::string, std::exception_ptr> failures;
    bool holdCalls = false;
    OneShot<> gate;
    std::vector<std::string> calls;
    std::filesystem::path finishedRecording = "/tmp/finished.mp4";

    ControlDeviceKind kind() const override { return deviceKind; }
    Reasons declaredUnsupported() const override { return declared; }
    std::set<std::string, std::less<>> supportedUtilities() const override { return utilities; }

    boost::asio::awaitable<void> setOrientation(ControlOrientation orientation, std::stop_token) override {
        co_await answer("orientation " + std::string(rawValue(orientation)));
    }
    boost::asio::awaitable<void> type(std::string text, std::stop_token) override {
        co_await answer("type " + text);
    }
    boost::asio::awaitable<void> openURL(std::string url, std::stop_token) override {
        co_await answer("open " + url);
    }
    boost::asio::awaitable<void> startRecording(std::filesystem::path movie) override {
        co_await answer("record " + movie.string());
    }
    boost::asio::awaitable<std::filesystem::path> stopRecording() override {
        co_await answer("stop recording");
        co_return finishedRecording;
    }
    boost::asio::awaitable<std::string> clipboard(std::stop_token) override {
        co_await answer("clipboard");
        co_return "copied";
    }
    boost::asio::awaitable<JSONValue> utility(std::string name, JSONObject arguments,
                                              std::stop_token) override {
        std::string call = name;
        if (auto gesture = arguments.find("gesture"); gesture != arguments.end()) {
            if (auto text = gesture->second.asString()) {
                call += " " + *text;
            }
        }
        co_await answer(call);
        co_return JSONValue(JSONObject{});
    }

    boost::asio::awaitable<void> answer(std::string call) {
        std::exception_ptr error;
        for (const auto& [start, chosen] : failures) {
            if (call.starts_with(start)) {
                error = chosen;
                break;
            }
        }
        calls.push_back(std::move(call));
        if (holdCalls) {
            co_await gate.value();
        }
        if (!error) {
            error = failure;
        }
        if (error) {
            std::rethrow_exception(error);
        }
    }
};

class FakeEnvironmentController : public FakeController, public DeviceEnvironmentController { };

// An environment controller that records the condition calls it gets, one line each.
class RecordingEnvironmentController : public FakeEnvironmentController {
public:
    std::optional<ControlEnvironment> lastEnvironment;
    std::vector<ControlRoutePoint> lastRoute;
    std::optional<ControlStatusBar> lastStatusBar;
    std::optional<ControlNotification> lastNotification;
    // Settings refused while others are taken, as a simulator refuses what it cannot show.
    std::function<std::optional<std::string>(const ControlEnvironment&)> refuses;

    std::optional<std::string> environmentRefusal(const ControlEnvironment& environment) const override {
        return refuses ? refuses(environment) : std::nullopt;
    }
    boost::asio::awaitable<void> setEnvironment(ControlEnvironment environment) override {
        lastEnvironment = environment;
        co_await answer("environment");
    }
    boost::asio::awaitable<void> resetEnvironment() override { co_await answer("reset environment"); }
    boost::asio::awaitable<void> setNetwork(ControlNetworkCondition condition) override {
        co_await answer("network " + std::string(rawValue(condition)));
    }
    boost::asio::awaitable<void> playRoute(std::vector<ControlRoutePoint> points) override {
        lastRoute = points;
        co_await answer("route " + std::to_string(points.size()));
    }
    boost::asio::awaitable<void> stopRoute() override { co_await answer("stop route"); }
    boost::asio::awaitable<void> setStatusBar(std::optional<ControlStatusBar> statusBar) override {
        lastStatusBar = statusBar;
        co_await answer(statusBar ? "status bar" : "status bar clear");
    }
    boost::asio::awaitable<void> sendNotification(ControlNotification notification) override {
        lastNotification = notification;
        co_await answer("notify " + notification.app);
    }
};

inline std::exception_ptr refusal(const std::string& message) {
    return std::make_exception_ptr(ControlError::unsupported(message));
}

} // namespace obrisk::modeltest
