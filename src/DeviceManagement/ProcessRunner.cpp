#include "DeviceManagement/ProcessRunner.h"

#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/TextRules.h"
#include "Runtime/Cancellation.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Offload.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <mutex>

#include <sys/socket.h>

namespace obrisk {

namespace {

constexpr const char* defaultSearchPath = "/usr/bin:/bin:/usr/sbin:/sbin";

bool hasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// What the caller's cancellation and the run's worker share.
struct RunningProcess {
    std::mutex lock;
    ChildProcess* child = nullptr; // the live (unreaped) child, if any
    bool cancelled = false; // never cleared
};

ChildProcess::Launch launchOf(const ProcessRequest& request) {
    ChildProcess::Launch launch{.executable = request.executable(),
                                .arguments = request.arguments(),
                                .currentDirectory = request.currentDirectory,
                                .ownGroup = true};
    if (request.environment) {
        launch.environment = *request.environment;
    }
    if (request.standardInput) {
        launch.input = ChildProcess::Input::writable;
    }
    if (auto path = launch.environment.find("PATH");
        path == launch.environment.end() || path->second.empty()) {
        launch.environment["PATH"] = defaultSearchPath;
    }
    return launch;
}

// One stream's captured bytes and its unfinished line.
struct Captured {
    std::string bytes;
    std::string pending;
};

class Run {
public:
    Run(const ProcessRequest& request, RunningProcess& running, const LineCallback& onLine, Clock& clock)
        : request_(request), running_(running), onLine_(onLine), clock_(clock) { }

    ProcessOutput execute() {
        std::optional<ChildProcess> child;
        {
            std::lock_guard lock(running_.lock);
            if (running_.cancelled) {
                throw Cancelled();
            }
            child.emplace(launchOf(request_), clock_);
            running_.child = &*child;
        }
        std::int32_t status = 0;
        try {
            if (request_.standardInput) {
                // Room for all of it in the socket, so that writing it never waits on a child that
                // writes before it reads; a child that ends without reading it is told by its exit.
                const int room = static_cast<int>(
                    std::min<std::size_t>(request_.standardInput->size() + 65536, std::size_t(1) << 22));
                ::setsockopt(child->inputDescriptor(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
                child->write(*request_.standardInput);
                child->closeInput();
            }
            auto exit = pumpWithTimeout(*child);
            checkCancelled();
            status = exit.code();
            if (status != 0 && !request_.answersFailure) {
                throw DeviceManagementError::commandFailed(request_.executable(), status,
                                                           decodeUtf8Lossy(captured_[1].bytes));
            }
        } catch (...) {
            killAndReap(*child);
            throw;
        }
        {
            std::lock_guard lock(running_.lock);
            running_.child = nullptr;
            child->reap();
        }
        return ProcessOutput{std::move(captured_[0].bytes), std::move(captured_[1].bytes), status};
    }

private:
    ChildProcess::Exit pumpWithTimeout(ChildProcess& child) {
        // Counted on the clock from after the spawn. The callback may run a moment after the run
        // has ended, so it touches only what it shares.
        auto timedOut = std::make_shared<std::atomic<bool>>(false);
        std::stop_source runEnded;
        auto timeout =
            std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(request_.timeout));
        clock_.sleepAsync(timeout, runEnded.get_token(), [timedOut, wake = child.waker()](bool elapsed) {
            if (elapsed) {
                timedOut->store(true);
                wake();
            }
        });
        struct EndTimer {
            std::stop_source& source;
            ~EndTimer() { source.request_stop(); }
        } ending{runEnded};
        auto exit =
            child.pump([&](ChildProcess::Stream stream, std::string_view bytes) { take(stream, bytes); },
                       [&] {
                           checkCancelled();
                           if (timedOut->load()) {
                               throw DeviceManagementError::timeout();
                           }
                       });
        // A line still open when the run ends (its stream ended, or a descendant still holds it)
        // is the last one.
        for (auto& stream : captured_) {
            flushLine(stream);
        }
        return exit;
    }

    void checkCancelled() {
        std::lock_guard lock(running_.lock);
        if (running_.cancelled) {
            throw Cancelled();
        }
    }

    void take(ChildProcess::Stream which, std::string_view bytes) {
        if (taken_ + static_cast<std::int64_t>(bytes.size()) > request_.maxOutputBytes) {
            throw DeviceManagementError::outputLimit();
        }
        taken_ += static_cast<std::int64_t>(bytes.size());
        const bool output = which == ChildProcess::Stream::standardOutput;
        auto& stream = captured_[output ? 0 : 1];
        if (bytes.empty()) {
            flushLine(stream);
            return;
        }
        if (!output || request_.keepsStandardOutput) {
            stream.bytes.append(bytes);
        }
        if (!onLine_) {
            return;
        }
        stream.pending.append(bytes);
        std::size_t from = 0;
        for (std::size_t feed; (feed = stream.pending.find('\n', from)) != std::string::npos;
             from = feed + 1) {
            onLine_(decodeUtf8Lossy(std::string_view(stream.pending).substr(from, feed - from)));
        }
        stream.pending.erase(0, from);
    }

    void flushLine(Captured& stream) {
        if (onLine_ && !stream.pending.empty()) {
            onLine_(decodeUtf8Lossy(stream.pending));
            stream.pending.clear();
        }
    }

    // The failure epilogue: the whole group goes, then the leader is reaped.
    void killAndReap(ChildProcess& child) noexcept {
        {
            std::lock_guard lock(running_.lock);
            running_.cancelled = true;
        }
        child.killAndReap();
        std::lock_guard lock(running_.lock);
        running_.child = nullptr;
    }

    const ProcessRequest& request_;
    RunningProcess& running_;
    const LineCallback& onLine_;
    Clock& clock_;
    std::array<Captured, 2> captured_;
    std::int64_t taken_ = 0; // bytes read from both streams, kept or not
};

} // namespace

void SystemProcessRunner::validate(const ProcessRequest& request) {
    auto refuse = [] { return DeviceManagementError::invalidInput("Invalid process request"); };
    const std::string& executable = request.executable();
    if (executable.empty() || executable.front() != '/' || hasNul(executable)) {
        throw refuse();
    }
    if (!(request.timeout > 0) || !std::isfinite(request.timeout)) {
        throw refuse();
    }
    if (request.maxOutputBytes < 1) {
        throw refuse();
    }
    for (const auto& argument : request.arguments()) {
        if (hasNul(argument)) {
            throw refuse();
        }
    }
    if (request.currentDirectory) {
        const std::string& folder = *request.currentDirectory;
        if (folder.empty() || folder.front() != '/' || hasNul(folder)) {
            throw refuse();
        }
    }
    if (request.environment) {
        for (const auto& [key, value] : *request.environment) {
            if (key.empty() || key.find('=') != std::string::npos || hasNul(key) || hasNul(value)) {
                throw refuse();
            }
        }
    }
}

ProcessOutput SystemProcessRunner::runBlocking(const ProcessRequest& request, const LineCallback& onLine,
                                               const std::stop_token& stop) const {
    validate(request);
    RunningProcess running;
    std::stop_callback onCancel(stop, [&running] {
        std::lock_guard lock(running.lock);
        running.cancelled = true;
        if (running.child) {
            running.child->signal(SIGKILL);
            running.child->waker()();
        }
    });
    {
        std::lock_guard lock(running.lock);
        if (running.cancelled) {
            throw Cancelled();
        }
    }
    return Run(request, running, onLine, *clock_).execute();
}

boost::asio::awaitable<ProcessOutput> SystemProcessRunner::run(ProcessRequest request, LineCallback onLine,
                                                               std::stop_token stop) {
    validate(request);
    if (stop.stop_requested()) {
        throw Cancelled();
    }
    // The run blocks: it goes to the blocking pool while this coroutine waits. Named, not a
    // temporary inside co_await (GCC 12 destroys such a lambda twice).
    auto output = std::make_shared<std::optional<ProcessOutput>>();
    std::function<void()> job = [request, onLine, stop, clock = clock_, output] {
        *output = SystemProcessRunner(*clock).runBlocking(request, onLine, stop);
    };
    co_await offload(std::move(job), "process.run");
    co_return std::move(**output);
}

} // namespace obrisk
