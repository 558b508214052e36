#pragma once

// One child program: started directly (no shell, no search path) with its whole environment given,
// watched until it ends, and reaped exactly once. Every member may be called from any thread.
//
//   ChildProcess child({.executable = adb, .arguments = {"-s", serial, "shell"},
//                       .input = ChildProcess::Input::writable,
//                       .output = ChildProcess::Output::standardOutputOnly});   // throws std::system_error
//   child.write("getprop\n");                           // false once the child's input is gone
//   child.readOutput([](std::string_view bytes) {...}); // on a reader thread; {} once it ended
//   ChildProcess::Exit exit = co_await child.exit().value();
//   child.terminate(2s);                                // SIGTERM, SIGKILL if still running 2 s later
//
//   // A runner drains both outputs on its own (blocking) thread until the child has ended:
//   ChildProcess::Exit exit = child.pump(onOutput, check);
//
// The child starts with default signal handling and nothing blocked, whatever this process set (a
// SIGPIPE this process ignores is the child's to take again), and gets no descriptor of ours but
// its standard three. Its standard input is /dev/null, a stream socket this side writes to, or this
// process's own; a socket rather than a pipe, so that writing to a child that has left fails with
// EPIPE (MSG_NOSIGNAL) and never raises SIGPIPE. Its outputs each go to a pipe, share one pipe, go
// to /dev/null (the standard error alone, or both), are this process's own, or (standard output
// alone) go to a pseudo-terminal that is not the child's controlling one.
//
// The Runtime watches every child's end (one thread for all, on pidfds) and reaps it at once, under
// the lock that signal() takes, so that a signal can never reach a process that got the id later.
// A child leading a process group of its own is the exception: it stays a zombie until reap(), so
// that the group can still be signalled after the leader has gone (a descendant holding its
// output), and when the object goes while it runs it is killed with its group. Any other child is
// left to end by itself when the object goes; its input is closed then.
//
// Moderately heavy: pulls Clock.h and OneShot.h.

#include "Runtime/Clock.h"
#include "Runtime/Environment.h"
#include "Runtime/OneShot.h"
#include "Runtime/OwnedDescriptor.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class ChildProcess {
public:
    enum class Input : std::uint8_t {
        none, // /dev/null
        writable, // a stream socket: write() and closeInput()
        inherited, // this process's own standard input
    };
    enum class Output : std::uint8_t {
        separate, // standard output and standard error on a pipe each
        merged, // standard error onto standard output's pipe
        standardOutputOnly, // standard output on a pipe, standard error to /dev/null
        none, // both to /dev/null
        inherited, // this process's own standard output and error
        // Standard output on a new pseudo-terminal, standard error to /dev/null: for a tool that
        // holds back its output unless it writes to a terminal. Lines then end in "\r\n", and
        // the output's end reads as EIO, which the readers here take as its end.
        terminal,
    };
    enum class Stream : std::uint8_t { standardOutput, standardError };

    struct Launch {
        std::string executable; // an absolute path; also argv[0]
        std::vector<std::string> arguments; // argv[1] onward
        // The child's complete environment: by default this process's own, as it is when the launch
        // is made (never changed with setenv once threads run: pass the child's here instead).
        std::map<std::string, std::string> environment = processEnvironment();
        std::optional<std::string> currentDirectory;
        Input input = Input::none;
        Output output = Output::separate;
        // The child leads a process group of its own: signal() reaches the whole group.
        bool ownGroup = false;
    };

    struct Exit {
        int status = 0; // the exit status, or the number of the signal that ended the child
        bool wasSignalled = false;
        // As a shell reports it: 128 + the signal's number when a signal ended it.
        int code() const noexcept { return wasSignalled ? 128 + status : status; }
        bool operator==(const Exit&) const = default;
    };

    // Gets each chunk of output as read; an empty one marks the stream's end.
    using OnOutput = std::function<void(Stream stream, std::string_view bytes)>;
    using OnBytes = std::function<void(std::string_view bytes)>;
    using Check = std::function<void()>;

    // How long pump() goes on reading after the child's end while a descendant holds its output.
    static constexpr Clock::Duration drainWindow = std::chrono::milliseconds(250);
    // At most this much is read from one stream in one turn of pump().
    static constexpr std::size_t readChunk = 8192;

    // Starts the child; the drain window and terminate()'s grace run on `clock`, which outlives the
    // child. Throws std::system_error with the error of the call that failed (a missing executable
    // gives ENOENT, no descriptors left EMFILE).
    explicit ChildProcess(Launch launch, Clock& clock = Clock::live());
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const noexcept;

    // ---- Its end

    // Settled once the child has ended; copies share the latch. Its waiters run on the Runtime's
    // watching thread: keep them short.
    OneShot<Exit> exit() const;
    bool isRunning() const;
    // Sends `number` to the child, or to its whole group when it leads one; nothing once it is reaped.
    void signal(int number) noexcept;
    // SIGTERM now and SIGKILL once `grace` has passed on the clock, unless the child has ended by
    // then; only the first call counts.
    void terminate(Clock::Duration grace);
    // For a child leading its own group: waits for its end and lets its id go. Nothing for others.
    void reap() noexcept;
    // SIGKILL (to the group, when it leads one), then waits for the end and reaps.
    void killAndReap() noexcept;

    // ---- Its input (Input::writable)

    // Writes all of `bytes`, waiting while the socket is full; false when the input is closed, the
    // child has closed its end, or the launch has no writable input.
    bool write(std::string_view bytes);
    // The child reads the end of its input; write() answers false from now on.
    void closeInput() noexcept;
    // This side's socket, for callers that wait on it with deadlines of their own (and may make it
    // non-blocking); -1 once closed. It stays open until closeInput() or the object goes.
    int inputDescriptor() const noexcept;

    // ---- Its output: one reader, in one of three ways

    // Reads the outputs on the calling thread until the child has ended and both have ended, or
    // the drain window after its end has passed (a descendant that goes on writing gets no more
    // than what the pipes held). Standard output before standard error in each turn, at most
    // readChunk bytes of each. `check` runs before every wait; whatever it or `onOutput` throws ends
    // the pump and is passed on (the caller then kills). Read and poll failures throw
    // std::system_error. Call it on a thread that may block, never an executor's.
    Exit pump(const OnOutput& onOutput, const Check& check);
    // Makes a running pump() call its `check` at once; callable from any thread, also once the
    // child and its pump are gone.
    std::function<void()> waker() const;
    // Reads standard output (or the merged output) on a reader thread of the Runtime's and hands
    // every chunk to `onBytes`, then {} once it ended, failed or `stop` was requested. The reader
    // holds only the pipe and `onBytes`: it may outlive this object.
    void readOutput(OnBytes onBytes, std::stop_token stop = {});
    // The read end of standard output (or the merged output), for a caller that reads it itself.
    OwnedDescriptor takeOutput() noexcept;
    // What readOutput() does with a child's output handed out by takeOutput() (or any pipe).
    static void readAll(OwnedDescriptor output, OnBytes onBytes, std::stop_token stop = {});

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace obrisk
