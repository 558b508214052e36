#pragma once

// The app's runner of short-lived tool programs (simctl, the debug bridge, the emulator program,
// perfprobe, ...) and where those tools are.
//
//   Tools& tools = Tools::shared();
//   std::string json = co_await tools.run(tools.xcrun(), {"simctl", "list", "devices", "--json"}, 30s);
//
// Every run: a missing executable fails at once with BackendFailure unavailable "<path> is not
// installed." and starts nothing; the child runs in a process group of its own with an empty
// standard input; both output streams are drained while it runs (each kept up to outputLimit); at
// the time-out the group gets SIGTERM and, still running two seconds later, SIGKILL; after the
// child exits, output still pending is read for a short bounded time, so a descendant that keeps
// the pipes open cannot hold the caller. A status other than 0 fails with Tools::Failure (tool name,
// status, standard error followed by standard output, whether a signal ended it). A cancelled
// caller terminates the child the same way and gets that child's failure.
//
// Children get this process's environment, or it with the given variables set: the process's own
// environment is never changed. Arguments for the debug bridge pass through the adb rewrite hook
// (the phone routes replace a serial by its current transport). Time is the injected clock's.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceManagement/ToolPaths.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class Tools {
public:
    // Whether `executable` is a file this user may run (what run() checks before it starts one).
    static bool installed(const std::filesystem::path& executable);

    // A child that ended with a status other than 0.
    class Failure : public std::exception {
    public:
        Failure(std::string tool, std::int32_t status, std::string output, bool wasSignalled);

        // The executable's last path component.
        const std::string& tool() const noexcept { return tool_; }
        // The exit code, or the number of the signal that ended the child.
        std::int32_t status() const noexcept { return status_; }
        // Standard error immediately followed by standard output.
        const std::string& output() const noexcept { return output_; }
        bool wasSignalled() const noexcept { return wasSignalled_; }
        // "<tool> exited <status>: <output cut to 400 characters>"
        const std::string& message() const noexcept { return message_; }
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string tool_;
        std::int32_t status_;
        std::string output_;
        bool wasSignalled_;
        std::string message_;
    };

    using Environment = std::map<std::string, std::string>;
    using ArgumentRewrite = std::function<std::vector<std::string>(std::vector<std::string>)>;

    static constexpr std::size_t messageOutputCharacters = 400;
    static constexpr std::chrono::seconds killGrace{2};
    // Output kept per stream; beyond it the stream is still drained but dropped.
    static constexpr std::size_t outputLimit = std::size_t{64} << 20;

    explicit Tools(ToolPaths paths, Clock& clock = Clock::live());
    ~Tools();
    Tools(const Tools&) = delete;
    Tools& operator=(const Tools&) = delete;

    // The process's tools, located once from its environment and home folder.
    static Tools& shared();

    boost::asio::awaitable<std::string> run(std::filesystem::path executable,
                                            std::vector<std::string> arguments, Clock::Duration timeout,
                                            std::optional<Environment> environment = {},
                                            std::stop_token stop = {}) const;

    const ToolPaths& paths() const noexcept { return paths_; }
    // The Android SDK folder.
    const std::filesystem::path& androidHome() const noexcept { return paths_.sdk(); }
    // The debug bridge, the emulator program inside the SDK, and xcrun (or its stand-in).
    const std::filesystem::path& adb() const noexcept { return paths_.adb; }
    std::filesystem::path emulator() const { return paths_.sdk() / "emulator" / "emulator"; }
    const std::filesystem::path& xcrun() const noexcept { return paths_.xcrun; }
    const std::filesystem::path& devicectl() const noexcept { return paths_.devicectl; }
    Clock& clock() const noexcept { return clock_; }

    // Installs the rewrite that arguments for adb() pass through. Thread-safe.
    void setAdbRewrite(ArgumentRewrite rewrite);

    // Runs whose answer is not back on its caller's loop yet (their child may still be running).
    std::size_t runningCount() const;

private:
    ToolPaths paths_;
    Clock& clock_;
    struct Hooks;
    // Shared with the runs, which count themselves out once their answer is back on their loop.
    std::shared_ptr<Hooks> hooks_;
};

} // namespace obrisk
