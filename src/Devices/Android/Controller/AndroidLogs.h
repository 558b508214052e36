#pragma once

// The device log of one live Android device: one long-lived logcat child of the debug bridge streams
// every line into a bounded buffer, started by the first request; each request is answered from the
// buffer, newest lines first up to its limit, optionally narrowed to one app by its Linux user id.
//
//   AndroidLogs logs(shell);
//   std::vector<ControlLogLine> recent = co_await logs.lines(std::nullopt, "com.example", 100);
//   co_await logs.stop();                    // at the session's end; every later request is refused
//
// Lines come oldest first with times in milliseconds since 1970. A stream that ends is started
// again by the next request; its backlog repeats lines already buffered, which are left out (each
// buffered copy matches one repeat), and can bring lines older than ones already held. The
// newest-first walk therefore goes by buffer order, skips lines older than the requested time
// instead of stopping at the first, and stops only at its limit. The buffer grows to 22,000 lines and is then
// cut to the newest 20,000. Thread-safe: the lock is held for short reads and writes only; each child has a
// reader thread of its own.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "EmulatorGRPC/LogcatLine.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class AdbRoutes;
class AndroidShell;
class Tools;

class AndroidLogs {
public:
    static constexpr std::size_t bufferLimit = 22'000;
    static constexpr std::size_t bufferKept = 20'000;
    static constexpr std::string_view launchText = "Couldn't start logcat.";

    struct Options {
        // Tools::shared() when absent: the bridge to run.
        const Tools* tools = nullptr;
        // AdbRoutes::shared() when absent.
        const AdbRoutes* routes = nullptr;
        // Clock::live() when absent.
        Clock* clock = nullptr;
    };

    AndroidLogs(const AndroidShell& shell, Options options);
    explicit AndroidLogs(const AndroidShell& shell) : AndroidLogs(shell, Options{}) { }
    // A child still running is killed.
    ~AndroidLogs();
    AndroidLogs(const AndroidLogs&) = delete;
    AndroidLogs& operator=(const AndroidLogs&) = delete;

    // A stop asked for while the request waits for the stream's backlog or for the app's user id
    // ends it with Cancelled; the stream itself runs on for the next request.
    boost::asio::awaitable<std::vector<ControlLogLine>> lines(std::optional<std::int64_t> sinceMilliseconds,
                                                              std::optional<std::string> app,
                                                              std::int64_t limit, std::stop_token stop = {});
    boost::asio::awaitable<void> stop();

    // The app's user id from `cmd package list packages -U`; ControlError notFound when it is not
    // listed, unsupported when another package shares it.
    static std::string uniqueUID(std::string_view app, std::string_view listing);
    // The name form logcat prints for an app's uid ("10123" is "u0_a123"); nothing for system ids.
    static std::optional<std::string> logcatUID(std::string_view uid);
    static std::vector<ControlLogLine> select(const std::vector<LogcatLine>& lines,
                                              std::optional<std::int64_t> floor,
                                              const std::optional<std::string>& uid, std::int64_t limit);
    static ControlLogLevel level(std::string_view letter) noexcept;

    struct State;

private:
    boost::asio::awaitable<void> start(std::stop_token stop);

    const AndroidShell& shell_;
    const Tools& tools_;
    const AdbRoutes& routes_;
    Clock& clock_;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
