#pragma once

// The session fixture's fake controller, with the reading operations scripted too: screenshots,
// device information, logs, clipboard, apps and the foreground app.

#include "FakeDeviceController.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace obrisk::testing {

class ReadingController : public FakeDeviceController {
public:
    using DeviceController::screenshot;
    using FakeDeviceController::FakeDeviceController;

    struct ScreenshotAsk {
        ControlImageFormat format;
        std::optional<std::int64_t> maxEdge;
        double quality;
        bool operator==(const ScreenshotAsk&) const = default;
    };
    struct LogsAsk {
        std::optional<Date> since;
        std::optional<std::string> app;
        std::int64_t limit;
        bool operator==(const LogsAsk&) const = default;
    };

    // Answers in order; the last answers every later call.
    std::deque<ControlImage> pictures{ControlImage{"picture", ControlImageFormat::jpeg, 9, 16}};
    JSONObject information;
    std::vector<ControlLogLine> logLines;
    std::string pasteboard;
    std::vector<ControlApp> apps;
    std::optional<std::string> foreground;

    std::vector<ScreenshotAsk> screenshotAsks;
    std::vector<LogsAsk> logsAsks;
    std::vector<std::filesystem::path> recordings;

    boost::asio::awaitable<ControlImage> screenshot(ControlImageFormat format,
                                                    std::optional<std::int64_t> maxEdge, double quality,
                                                    std::stop_token) override {
        screenshotAsks.push_back({format, maxEdge, quality});
        co_await step("screenshot");
        co_return next(pictures, ControlImage{});
    }
    boost::asio::awaitable<JSONObject> deviceInfo(std::stop_token) override {
        co_await step("deviceInfo");
        co_return information;
    }
    boost::asio::awaitable<std::vector<ControlLogLine>> logs(std::optional<Date> since,
                                                             std::optional<std::string> app,
                                                             std::int64_t limit, std::stop_token) override {
        logsAsks.push_back({since, app, limit});
        co_await step("logs");
        std::vector<ControlLogLine> lines = logLines;
        if (std::int64_t(lines.size()) > limit) {
            lines.erase(lines.begin(), lines.end() - limit);
        }
        co_return lines;
    }
    boost::asio::awaitable<std::string> clipboard(std::stop_token) override {
        co_await step("clipboard");
        co_return pasteboard;
    }
    boost::asio::awaitable<std::vector<ControlApp>> listApps(std::stop_token) override {
        co_await step("listApps");
        co_return apps;
    }
    boost::asio::awaitable<std::optional<std::string>> foregroundApp(std::stop_token) override {
        co_await step("foregroundApp");
        co_return foreground;
    }
    boost::asio::awaitable<void> startRecording(std::filesystem::path movie) override {
        recordings.push_back(movie);
        co_await step("startRecording");
    }
};

} // namespace obrisk::testing
