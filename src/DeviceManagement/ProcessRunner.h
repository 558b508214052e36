#pragma once

// The one way device management runs a child program.
//
//   SystemProcessRunner runner;
//   ProcessRequest request("/usr/bin/adb", {"-s", serial, "shell", "pm", "list", "packages"}, 60, 4 << 20);
//   ProcessOutput output = co_await runner.run(request, {}, context.stopToken());
//   ProcessOutput same = runner.runBlocking(request, {}, stop);     // from a plain thread
//
// The child starts directly (no shell, no PATH search) as the leader of its own process group,
// with /dev/null as standard input, or the request's input written whole and then ended (a
// ChildProcess); its output is captured whole or the run fails.
// A time-out (on the runner's clock, counted from the spawn), the output cap, cancellation or a
// non-zero exit kills the whole group with SIGKILL and reaps the child before the failure is
// reported; the leader stays unreaped until then, so the group's id can never belong to another
// process when it is signalled. A child that exits 0 while a descendant keeps its output open
// succeeds once the short drain window has passed, and the descendant is left alone.
//
// Failures: DeviceManagementError (invalidInput "Invalid process request", timeout, outputLimit,
// commandFailed), std::system_error (spawn errors with their own code, EIO, ECHILD), Cancelled.

#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

struct ProcessRequest {
    ProcessRequest(std::string executable, std::vector<std::string> arguments, double timeout,
                   std::int64_t maxOutputBytes)
        : timeout(timeout), maxOutputBytes(maxOutputBytes), executable_(std::move(executable)),
          arguments_(std::move(arguments)) { }

    // An absolute path; it is also argv[0].
    const std::string& executable() const noexcept { return executable_; }
    const std::vector<std::string>& arguments() const noexcept { return arguments_; }

    std::optional<std::string> currentDirectory;
    double timeout; // seconds on the runner's clock, counted from the spawn
    std::int64_t maxOutputBytes; // standard output and standard error together
    // The child's complete environment; absent: this process's own.
    std::optional<std::map<std::string, std::string>> environment;
    // A non-zero exit answers the output with its status instead of failing (a tool whose output
    // still says how it went).
    bool answersFailure = false;
    // False: standard output goes to the line callback only and is not kept (a build's output, which
    // may run to hundreds of MiB); the cap still counts it, and standard error is kept either way.
    bool keepsStandardOutput = true;
    // Written whole to the child's standard input, which then ends; absent: /dev/null. At most a
    // few hundred KiB: it is written before the output is read.
    std::optional<std::string> standardInput;

private:
    std::string executable_;
    std::vector<std::string> arguments_;
};

struct ProcessOutput {
    std::string standardOutput;
    std::string standardError;
    std::int32_t status = 0; // non-zero only for a request that answers failures
};

// Gets each complete output line (split at line feeds only, invalid UTF-8 replaced); called on
// the run's worker thread, never concurrently with itself within one run.
using LineCallback = std::function<void(const std::string& line)>;

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual boost::asio::awaitable<ProcessOutput> run(ProcessRequest request, LineCallback onLine = {},
                                                      std::stop_token stop = {}) = 0;
};

class SystemProcessRunner final : public ProcessRunner {
public:
    // Time-outs and the drain window run on `clock`, which outlives every run.
    explicit SystemProcessRunner(Clock& clock = Clock::live()) : clock_(&clock) { }

    // Runs on a thread of the Runtime's; the awaiting coroutine is never blocked.
    boost::asio::awaitable<ProcessOutput> run(ProcessRequest request, LineCallback onLine = {},
                                              std::stop_token stop = {}) override;

    // The same run on the calling thread (a plain thread, never an executor's).
    ProcessOutput runBlocking(const ProcessRequest& request, const LineCallback& onLine = {},
                              const std::stop_token& stop = {}) const;

    // Throws invalidInput "Invalid process request" when the request cannot be run safely.
    static void validate(const ProcessRequest& request);

private:
    Clock* clock_;
};

} // namespace obrisk
