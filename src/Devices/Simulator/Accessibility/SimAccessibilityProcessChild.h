#pragma once

// One worker process as the client sees it: the process, a socket to its standard input, a pipe from
// its standard output, and the bytes read but not yet returned as a line. Every wait is a poll
// bounded by a deadline on the client's clock, so no read or write outlasts it. Only the client's
// serial queue calls these operations, except isRunning(), kill() and pid(), which any thread may
// call.

#include "Runtime/Clock.h"
#include "Runtime/OwnedDescriptor.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace obrisk {

class ChildProcess;

class SimAccessibilityProcessChild {
public:
    using Deadline = Clock::TimePoint;
    // How a worker is started: the program and the arguments after the program's own name.
    struct Command {
        std::string executable;
        std::vector<std::string> arguments;
    };

    // What a wait that outlasts its deadline fails with.
    static const char* serviceSilent() noexcept;

    // Launches nothing yet.
    SimAccessibilityProcessChild(Command command, Clock& clock);
    // Closes what is still open; kills nothing.
    ~SimAccessibilityProcessChild();
    SimAccessibilityProcessChild(const SimAccessibilityProcessChild&) = delete;
    SimAccessibilityProcessChild& operator=(const SimAccessibilityProcessChild&) = delete;

    // Throws std::system_error when the program cannot be started, ControlError failed when its
    // pipes cannot be configured.
    void start();
    void write(std::string_view bytes, Deadline by);
    // The next line, without its line feed.
    std::string read(Deadline by);
    // Returns once `fd` is ready for `events` (POLLIN or POLLOUT), or throws.
    void wait(int fd, short events, Deadline by);
    // Closes the worker's input, gives it a short grace to leave, then kills it; true when its end
    // has been seen by `by`.
    bool stop(Deadline by);

    bool isStarted() const noexcept { return started_; }
    bool isRunning() const;
    void kill() const;
    pid_t pid() const;

    // Set by the client before any stop; a poisoned child never serves another query.
    bool poisoned = false;

    // The poll time-out for `remaining` nanoseconds: milliseconds plus one, at most INT_MAX.
    static int pollMilliseconds(std::int64_t remainingNanoseconds) noexcept;

private:
    std::shared_ptr<ChildProcess> process() const;

    Command command_;
    Clock& clock_;
    mutable std::mutex mutex_;
    std::shared_ptr<ChildProcess> process_; // under `mutex_`; set by start()
    OwnedDescriptor output_; // the worker's standard output, our end
    std::string buffer_;
    std::size_t lastLineBytes_ = 0; // the last line's length, the next read's size
    bool started_ = false;
};

} // namespace obrisk
