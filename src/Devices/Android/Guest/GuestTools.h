#pragma once

// How the emulator guest code reaches a running emulator and its planner: the debug bridge of the
// Android SDK, always addressed by one serial, and the perfprobe helper beside the app.
//
//   GuestTools tools(runner, sdk / "platform-tools/adb", folder / "perfprobe");
//   std::string id = co_await tools.adb(serial, {"shell", "cat", path}, 3s);
//   ProcessOutput run = co_await tools.adbAnswering(serial, {"shell", script}, 30s); // .status
//   std::string reply = co_await tools.perfprobe({"android-guest-cpu", request}, 5s);
//
// Every run has a time-out; the runner's failures (a missing executable, a non-zero exit, a
// time-out, cancellation) pass on unchanged. A perfprobe that is not there fails with
// BackendFailure unavailable "The perfprobe helper is missing.".

#include "DeviceManagement/ProcessRunner.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class GuestTools {
public:
    static constexpr std::string_view missingHelper = "The perfprobe helper is missing.";

    GuestTools(std::shared_ptr<ProcessRunner> runner, std::filesystem::path adb,
               std::filesystem::path perfprobe, std::stop_token stop = {})
        : runner_(std::move(runner)), adb_(std::move(adb)), perfprobe_(std::move(perfprobe)),
          stop_(std::move(stop)) { }

    const std::filesystem::path& adbPath() const noexcept { return adb_; }
    const std::filesystem::path& perfprobePath() const noexcept { return perfprobe_; }
    const std::stop_token& stopToken() const noexcept { return stop_; }
    // The same tools without the stop token: for clean-up that must run to its end.
    GuestTools unstoppable() const { return GuestTools(runner_, adb_, perfprobe_); }

    // "adb -s <serial> <arguments>": its standard output.
    boost::asio::awaitable<std::string> adb(std::string serial, std::vector<std::string> arguments,
                                            std::chrono::milliseconds timeout) const;
    // The same run, answering a non-zero exit with its output and status instead of failing.
    boost::asio::awaitable<ProcessOutput> adbAnswering(std::string serial, std::vector<std::string> arguments,
                                                       std::chrono::milliseconds timeout) const;
    // "perfprobe <words>": its reply.
    boost::asio::awaitable<std::string> perfprobe(std::vector<std::string> words,
                                                  std::chrono::milliseconds timeout) const;
    // The same run, answering a non-zero exit (a refusal, or a report that says "not ready") with
    // its output and status instead of failing.
    boost::asio::awaitable<ProcessOutput> perfprobeAnswering(std::vector<std::string> words,
                                                             std::chrono::milliseconds timeout) const;

private:
    boost::asio::awaitable<ProcessOutput>
    helperRun(std::vector<std::string> words, std::chrono::milliseconds timeout, bool answersFailure) const;

    std::shared_ptr<ProcessRunner> runner_;
    std::filesystem::path adb_;
    std::filesystem::path perfprobe_;
    std::stop_token stop_;
};

} // namespace obrisk
