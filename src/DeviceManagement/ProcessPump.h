#pragma once

// The spawn-and-pump core under the process runners: one child started directly (no shell, no
// search path) as the leader of a process group of its own, with /dev/null as its input and both
// outputs on pipes that the calling thread pumps until the child has exited and its pipes are
// drained.
//
//   ProcessPump child({"/usr/bin/adb", {"devices"}, std::nullopt, environment}, Clock::live());
//   ProcessPump::Exit exit = child.pump(
//       [&](ProcessPump::Stream stream, std::string_view bytes) { ... },   // each chunk as read
//       [&] { if (timedOut) throw ...; });                                  // before every wait
//   child.reap();                      // after a pump that returned; the leader's id is free again
//
// A child that exits while a descendant still holds one of its pipes open does not hold up its
// caller: output that keeps coming is read for `drainWindow` of the pump's clock after the exit,
// then the pump ends with the child's own status and leaves the descendants alone.
//
// Until reap() (or killAndReap()) the exited leader stays a zombie, so the group id it named can
// never belong to another process when the group is signalled.

#include "Runtime/Clock.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class ProcessPump {
public:
    struct Launch {
        std::string executable; // an absolute path; also argv[0]
        std::vector<std::string> arguments; // argv[1] onward
        std::optional<std::string> currentDirectory;
        std::map<std::string, std::string> environment; // the child's complete environment
    };

    enum class Stream { standardOutput, standardError };

    struct Exit {
        int code = 0; // the exit code, or the number of the signal that ended the child
        bool signalled = false;
        // The code, or 128 + the signal's number.
        int status() const noexcept { return signalled ? 128 + code : code; }
    };

    using OnOutput = std::function<void(Stream stream, std::string_view bytes)>;
    using Check = std::function<void()>;

    static constexpr Clock::Duration drainWindow = std::chrono::milliseconds(250);
    static constexpr std::size_t readChunk = 8192;

    // Spawns the child. Throws std::system_error with the error of the call that failed (a
    // missing executable gives ENOENT, no descriptors left EMFILE).
    ProcessPump(const Launch& launch, Clock& clock);
    // A child not reaped yet is killed with its group and reaped.
    ~ProcessPump();
    ProcessPump(const ProcessPump&) = delete;
    ProcessPump& operator=(const ProcessPump&) = delete;

    pid_t pid() const noexcept;

    // A callable that makes a running pump() call its `check` at once; callable from any thread
    // (a time-out's clock callback, a cancellation), also once the pump is gone.
    std::function<void()> waker() const;

    // Reads both outputs (stdout before stderr in each turn, at most readChunk bytes per stream
    // and turn; an empty chunk marks a stream's end) until the child has exited and both have ended, or the
    // drain window after its exit has passed. `check` runs before every wait; whatever it or `onOutput`
    // throws ends the pump and is passed on (the caller then kills). Read and poll failures throw
    // std::system_error.
    Exit pump(const OnOutput& onOutput, const Check& check);

    // Signals the child's whole group; nothing once the leader is reaped.
    void signalGroup(int signal) noexcept;
    // Blocks until the leader has ended, leaving it unreaped.
    void waitForExit() noexcept;
    // Reaps the leader once it has ended; its id (and its group's) may be reused from then on.
    void reap() noexcept;
    // SIGKILL to the whole group, then waits for the leader and reaps it.
    void killAndReap() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace obrisk
