/*
 * Launches a child with posix_spawn, connects its standard descriptors, notes its end and moves
 * its bytes. The constructor builds the descriptors, spawns, then hands the shared State to
 * ChildWatch, whose thread calls observeEnd() when the pidfd becomes readable. That call settles
 * the exit latch, stops the pending SIGKILL and wakes pump(). State::mutex guards the flags and
 * descriptors and keeps signalling and reaping apart; callbacks and blocking waits run outside it.
 * State is held by shared pointer, so the watcher and the kill timer can outlast the ChildProcess
 * object.
 */
#include "Runtime/ChildProcess.h"

#include "Runtime/ChildStrings.h"
#include "Runtime/SignalStack.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrisk {

namespace {

[[noreturn]] void childFailure(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

// For the posix_spawn family, which returns its error number instead of setting errno.
void childCheck(int code, const char* what) {
    if (code != 0) {
        childFailure(code, what);
    }
}

// An eventfd that wakes one poll; what the pump shares with waker() and its clock callbacks.
struct ChildWake {
    OwnedDescriptor event;
    // Set by the clock's callback and read by the pump's thread, hence atomic. It lives here
    // rather than in State so that the callback needs to keep only this small object alive.
    std::atomic<bool> drainOver{false};

    // Non-blocking matters for clear(): pump() calls it after every poll, also when only output
    // was ready and the counter is 0, where a blocking read would hang.
    ChildWake() : event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (!event) {
            childFailure(errno, "eventfd");
        }
    }
    // An eventfd adds up what is written, so signals sent before the pump looks merge into one
    // wake-up: three calls leave 3, and a single clear() brings it back to 0.
    void signal() const noexcept {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(event.get(), &one, sizeof one);
    }
    void clear() const noexcept {
        std::uint64_t count = 0;
        [[maybe_unused]] auto cleared = ::read(event.get(), &count, sizeof count);
    }
};

// A new pseudo-terminal: the master side for us, the slave side for the child's output. Neither
// becomes anyone's controlling terminal.
std::pair<OwnedDescriptor, OwnedDescriptor> openTerminal() {
    OwnedDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) {
        childFailure(errno, "posix_openpt");
    }
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
        childFailure(errno, "unlockpt");
    }
    // Opens the slave through the master's descriptor, so no path under /dev has to be looked up.
    // It comes after unlockpt, because a locked slave cannot be opened.
    OwnedDescriptor slave(::ioctl(master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) {
        // Kernels before 4.13 open the slave by its name.
        char name[128];
        if (::ptsname_r(master.get(), name, sizeof name) != 0) {
            childFailure(errno, "ptsname_r");
        }
        slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!slave) {
            childFailure(errno, "open terminal");
        }
    }
    return {std::move(master), std::move(slave)};
}

// A read that ended: end of file, or EIO from a pseudo-terminal whose other side has closed.
bool outputOver(ssize_t got, int error) {
    return got == 0 || (got < 0 && error == EIO);
}

// What each of these threads does first: its name, and a stack for the crash handler.
void startChildThread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
    SignalStack::useOnThisThread();
}

} // namespace

// What outlives the ChildProcess object: the watcher holds it until the child's end is seen, and
// the kill timer's callback holds it too.
struct ChildProcess::State {
    State(Clock& clock, bool ownGroup) : clock(clock), ownGroup(ownGroup) { }

    Clock& clock;
    const bool ownGroup;
    pid_t pid = -1;
    OneShot<Exit> exit;
    std::shared_ptr<ChildWake> wake = std::make_shared<ChildWake>();
    std::stop_source killTimer; // the SIGKILL terminate() scheduled; stopped at the end

    mutable std::mutex mutex;
    bool ended = false; // under `mutex`
    bool reaped = false; // under `mutex`: once true, the id may belong to another process
    bool terminating = false; // under `mutex`
    std::shared_ptr<OwnedDescriptor> input; // under `mutex`; shared with writes under way
    OwnedDescriptor output; // under `mutex` until a reader takes it
    OwnedDescriptor errors; // under `mutex` until the pump takes it

    void signal(int number) noexcept {
        // The lock stays held across the kill, so no reap can slip in between the test and the
        // signal. With ownGroup the negative id addresses the whole group: pid 500 becomes
        // kill(-500, number).
        std::lock_guard lock(mutex);
        if (!reaped && pid > 0) {
            ::kill(ownGroup ? -pid : pid, number);
        }
    }

    // Notes the child's end once it has come (`block`: waits for it); reaps it unless it leads its
    // own group. Returns whether the end was seen.
    bool observeEnd(bool block) {
        siginfo_t info{};
        // WNOWAIT only looks at the end and leaves the zombie in place, which keeps the id
        // reserved until reapLocked() takes it under the mutex.
        int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
        int result = ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
        while (result != 0 && errno == EINTR) {
            if (!block) {
                return false; // the pidfd stays readable: the next turn tries again
            }
            result = ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
        }
        // With WNOHANG, waitid also returns 0 when the child is still running, and then si_pid
        // stays 0. This is why info is zeroed first.
        if (result == 0 && info.si_pid == 0) {
            return false;
        }
        Exit seen;
        if (result == 0) {
            // An exit with status 3 gives {3, false} and code() 3; an end by SIGKILL gives {9,
            // true} and code() 137. When waitid failed, the Exit keeps its defaults, status 0 and
            // not signalled.
            seen.status = info.si_status;
            seen.wasSignalled = info.si_code != CLD_EXITED;
        }
        {
            std::lock_guard lock(mutex);
            ended = true;
            // A child someone else reaped (ECHILD) is gone already.
            if (result != 0 || !ownGroup) {
                reapLocked();
            }
        }
        // Runs after the mutex is released, since waiters on the latch may call back into members
        // that lock it. The latch is settled before the wake-up, so a pump() that wakes finds the
        // Exit when it peeks.
        killTimer.request_stop();
        exit.settle(seen);
        wake->signal();
        return true;
    }

    // Needs `mutex` held and the child's end already seen; otherwise waitid would block here with
    // the lock taken. Repeated calls do nothing, so reap() followed by the destructor is fine. A
    // child that is already gone ends the loop with ECHILD.
    void reapLocked() noexcept {
        if (reaped) {
            return;
        }
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) { }
        reaped = true;
    }
};

namespace {

// The Runtime's one watcher of children's ends: a thread polling the pidfd of every child still
// running. Created on first use and never destroyed.
class ChildWatch {
public:
    // Left on the heap for good because the detached run() thread goes on using it while the
    // process exits.
    static ChildWatch& shared() {
        static ChildWatch* watch = new ChildWatch();
        return *watch;
    }

    void watch(const std::shared_ptr<ChildProcess::State>& state) {
        OwnedDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, state->pid, 0)));
        if (!pidfd || !epoll_) {
            // Without a pidfd (an old kernel, no descriptors left) the child gets a waiter of its own.
            std::thread([state] {
                startChildThread("child-watch");
                state->observeEnd(true);
            }).detach();
            return;
        }
        // Read before the descriptor is moved into the map. The number is both the map's key and
        // the value that epoll hands back to run().
        int fd = pidfd.get();
        {
            // The entry goes in before epoll knows the descriptor: a child that has already ended
            // is reported at once, and run() then needs to find its state.
            std::lock_guard lock(mutex_);
            watched_.emplace(fd, Entry{std::move(pidfd), state});
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
            std::lock_guard lock(mutex_);
            // Erasing the entry closes the pidfd; the child is then followed by a blocking waiter,
            // as when no pidfd could be opened.
            watched_.erase(fd);
            std::thread([state] {
                startChildThread("child-watch");
                state->observeEnd(true);
            }).detach();
        }
    }

private:
    struct Entry {
        OwnedDescriptor pidfd;
        std::shared_ptr<ChildProcess::State> state;
    };

    ChildWatch() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        // Without an epoll descriptor no thread starts, and watch() gives every child its own
        // waiter instead.
        if (epoll_) {
            std::thread([this] { run(); }).detach();
        }
    }

    void run() {
        startChildThread("child-watch");
        std::array<epoll_event, 16> events{};
        for (;;) {
            // A failed or interrupted wait returns -1, which skips the inner loop and waits again.
            int count = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), -1);
            for (int index = 0; index < count; ++index) {
                int fd = events[static_cast<std::size_t>(index)].data.fd;
                std::shared_ptr<ChildProcess::State> state;
                {
                    // The state is copied out so that observeEnd() runs without mutex_. It settles
                    // the exit latch, and a waiter that launches another child from there would
                    // enter watch(), which locks mutex_ too.
                    std::lock_guard lock(mutex_);
                    if (auto found = watched_.find(fd); found != watched_.end()) {
                        state = found->second.state;
                    }
                }
                // A child that has not ended stays registered and is reported again. Once it has,
                // the descriptor leaves epoll before the erase closes it: a closed number can be
                // given to a new child's pidfd, and a late removal would hit that one.
                if (!state || !state->observeEnd(false)) {
                    continue;
                }
                ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
                std::lock_guard lock(mutex_);
                watched_.erase(fd);
            }
        }
    }

    OwnedDescriptor epoll_;
    std::mutex mutex_;
    std::map<int, Entry> watched_;
};

pid_t spawnChild(const ChildProcess::Launch& launch, int input, int output, int errors) {
    posix_spawn_file_actions_t actions;
    childCheck(posix_spawn_file_actions_init(&actions), "spawn actions");
    // The guards release the spawn structures on every way out, including a childCheck() that
    // throws halfway through.
    std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actionsGuard(
        &actions, posix_spawn_file_actions_destroy);
    posix_spawnattr_t attributes;
    childCheck(posix_spawnattr_init(&attributes), "spawn attributes");
    std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributesGuard(&attributes,
                                                                                    posix_spawnattr_destroy);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (launch.ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group whose id is the child's own pid, which is what lets
        // State::signal() address it as -pid.
        childCheck(posix_spawnattr_setpgroup(&attributes, 0), "spawn group");
    }
    childCheck(posix_spawnattr_setflags(&attributes, flags), "spawn flags");
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and the signal mask survive an exec, so both are reset explicitly: every
    // signal to its default action, and nothing blocked.
    childCheck(posix_spawnattr_setsigdefault(&attributes, &all), "spawn signals");
    childCheck(posix_spawnattr_setsigmask(&attributes, &none), "spawn signal mask");

    // Each standard descriptor: one of ours (dup2), /dev/null (-1), or this process's own (-2).
    auto place = [&](int fd, int target, int nullMode) {
        if (fd >= 0) {
            childCheck(posix_spawn_file_actions_adddup2(&actions, fd, target), "spawn descriptor");
        } else if (fd == -1) {
            childCheck(posix_spawn_file_actions_addopen(&actions, target, "/dev/null", nullMode, 0),
                       "spawn /dev/null");
        }
    };
    // File actions run in the child in the order they are added, so the three standard descriptors
    // are in place before everything from 3 up is closed. The dup2 copies do not carry
    // close-on-exec.
    place(input, 0, O_RDONLY);
    place(output, 1, O_WRONLY);
    place(errors, 2, O_WRONLY);
    // Nothing of ours but the three standard descriptors reaches the child, close-on-exec or not.
    childCheck(posix_spawn_file_actions_addclosefrom_np(&actions, 3), "spawn descriptors");
    if (launch.currentDirectory) {
        childCheck(posix_spawn_file_actions_addchdir_np(&actions, launch.currentDirectory->c_str()),
                   "spawn folder");
    }

    ChildStrings argv;
    argv.add(launch.executable);
    for (const auto& argument : launch.arguments) {
        argv.add(argument);
    }
    ChildStrings envp = ChildStrings::environment(launch.environment);
    pid_t pid = 0;
    childCheck(posix_spawn(&pid, launch.executable.c_str(), &actions, &attributes, argv.terminated(),
                           envp.terminated()),
               ("spawn " + launch.executable).c_str());
    return pid;
}

// Matches neither branch of place(), so no file action is added and the child keeps this process's
// descriptor.
constexpr int inheritedDescriptor = -2;

} // namespace

ChildProcess::ChildProcess(Launch launch, Clock& clock)
    : state_(std::make_shared<State>(clock, launch.ownGroup)) {
    // The child's ends belong to this scope and close when the constructor returns or throws. If
    // this process kept a writing end open, the readers would never see the end of the output.
    OwnedDescriptor inputChild, outputChild, errorsChild;
    int inputEnd = launch.input == Input::inherited ? inheritedDescriptor : -1;
    if (launch.input == Input::writable) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            childFailure(errno, "socketpair");
        }
        state_->input = std::make_shared<OwnedDescriptor>(ends[0]);
        inputChild.reset(ends[1]);
        inputEnd = inputChild.get();
    }
    int outputEnd = launch.output == Output::inherited ? inheritedDescriptor : -1;
    // Both outputs start alike, inherited or /dev/null, and the cases below override them. Merged
    // gives both the same pipe, standardOutputOnly leaves errors at -1, and separate sets up a
    // second pipe further down.
    int errorsEnd = outputEnd;
    if (launch.output == Output::terminal) {
        auto [master, slave] = openTerminal();
        state_->output = std::move(master);
        outputChild = std::move(slave);
        outputEnd = outputChild.get();
        errorsEnd = -1;
    } else if (launch.output != Output::none && launch.output != Output::inherited) {
        auto [reading, writing] = OwnedDescriptor::pipe();
        state_->output = std::move(reading);
        outputChild = std::move(writing);
        outputEnd = outputChild.get();
        if (launch.output == Output::merged) {
            errorsEnd = outputEnd;
        }
    }
    if (launch.output == Output::separate) {
        auto [reading, writing] = OwnedDescriptor::pipe();
        state_->errors = std::move(reading);
        errorsChild = std::move(writing);
        errorsEnd = errorsChild.get();
    }
    state_->pid = spawnChild(launch, inputEnd, outputEnd, errorsEnd);
    if (state_->input) {
        // What the child might write to its own input is refused, not kept.
        ::shutdown(state_->input->get(), SHUT_RD);
    }
    // Comes last, once pid is set and the descriptors are stored, because from here on the
    // watcher's thread may use the state.
    ChildWatch::shared().watch(state_);
}

// For a child with its own group this blocks until the leader's end has been seen. Any other child
// runs on, and the watcher's copy of the state lets it still be reaped.
ChildProcess::~ChildProcess() {
    closeInput();
    if (state_->ownGroup) {
        killAndReap();
    }
    std::lock_guard lock(state_->mutex);
    // A child still writing gets EPIPE instead of filling a pipe nobody reads.
    state_->output.reset();
    state_->errors.reset();
}

pid_t ChildProcess::pid() const noexcept {
    return state_->pid;
}

OneShot<ChildProcess::Exit> ChildProcess::exit() const {
    return state_->exit;
}

bool ChildProcess::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return !state_->ended;
}

void ChildProcess::signal(int number) noexcept {
    state_->signal(number);
}

void ChildProcess::terminate(Clock::Duration grace) {
    {
        std::lock_guard lock(state_->mutex);
        // Tested and set under one lock, so of two threads calling at once only one sends SIGTERM
        // and starts a timer.
        if (state_->terminating || state_->ended) {
            return;
        }
        state_->terminating = true;
    }
    // Sent after the lock is released, since State::signal() takes the same mutex, which is not
    // recursive.
    state_->signal(SIGTERM);
    // The callback holds the state, not this object, so the SIGKILL still comes if the object goes
    // first. observeEnd() stops the token, which ends the timer once the child is gone.
    state_->clock.sleepAsync(grace, state_->killTimer.get_token(), [state = state_](bool elapsed) {
        if (elapsed) {
            state->signal(SIGKILL);
        }
    });
}

void ChildProcess::reap() noexcept {
    if (!state_->ownGroup) {
        return;
    }
    // The wait comes before the lock: observeEnd() needs the mutex to note the end, so waiting
    // while holding it would deadlock.
    state_->exit.wait();
    std::lock_guard lock(state_->mutex);
    state_->reapLocked();
}

void ChildProcess::killAndReap() noexcept {
    // Does nothing for a child already reaped. A leader that has ended but is not reaped still has
    // its group signalled, which reaches descendants left behind.
    state_->signal(SIGKILL);
    state_->exit.wait();
    std::lock_guard lock(state_->mutex);
    state_->reapLocked();
}

bool ChildProcess::write(std::string_view bytes) {
    // A copy of the shared pointer keeps the descriptor open for the whole write, even if
    // closeInput() runs meanwhile, and the mutex is not held while send() blocks.
    std::shared_ptr<OwnedDescriptor> input;
    {
        std::lock_guard lock(state_->mutex);
        input = state_->input;
    }
    std::size_t sent = 0;
    while (input && sent < bytes.size()) {
        // A send may take only part: of 16 bytes it may accept 10, and the next turn then offers
        // the remaining 6. A false result can therefore follow bytes that were already sent.
        ssize_t count = ::send(input->get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Reached only when a caller has made the socket non-blocking through
            // inputDescriptor().
            pollfd ready{input->get(), POLLOUT, 0};
            ::poll(&ready, 1, -1);
        } else {
            return false;
        }
    }
    // With empty `bytes` nothing is sent, so true means only that the input had not been closed on
    // this side.
    return static_cast<bool>(input);
}

void ChildProcess::closeInput() noexcept {
    std::shared_ptr<OwnedDescriptor> input;
    {
        std::lock_guard lock(state_->mutex);
        // Moving the pointer out makes a second call, such as the destructor's, find null and do
        // nothing.
        input = std::move(state_->input);
    }
    if (input) {
        // The child sees the end now, and a write still waiting on a full socket fails, even before
        // the last copy of the descriptor goes.
        ::shutdown(input->get(), SHUT_WR);
    }
}

int ChildProcess::inputDescriptor() const noexcept {
    std::lock_guard lock(state_->mutex);
    return state_->input ? state_->input->get() : -1;
}

std::function<void()> ChildProcess::waker() const {
    // Captures the wake object alone, so a kept waker does not hold the child's state or its
    // descriptors.
    return [wake = state_->wake] { wake->signal(); };
}

OwnedDescriptor ChildProcess::takeOutput() noexcept {
    std::lock_guard lock(state_->mutex);
    return std::move(state_->output);
}

ChildProcess::Exit ChildProcess::pump(const OnOutput& onOutput, const Check& check) {
    struct Pumped {
        OwnedDescriptor fd;
        Stream stream;
    };
    std::array<Pumped, 2> streams{Pumped{{}, Stream::standardOutput}, Pumped{{}, Stream::standardError}};
    {
        std::lock_guard lock(state_->mutex);
        // The pump takes the descriptors over, so they close when it returns or throws.
        streams[0].fd = std::move(state_->output);
        streams[1].fd = std::move(state_->errors);
    }
    for (auto& pumped : streams) {
        // Each turn reads both streams without looking at which one poll reported; non-blocking
        // mode makes the quiet one answer EAGAIN instead of stalling the other.
        if (pumped.fd && ::fcntl(pumped.fd.get(), F_SETFL, O_NONBLOCK) != 0) {
            childFailure(EIO, "output pipe");
        }
    }
    const std::shared_ptr<ChildWake>& wake = state_->wake;
    std::stop_source drainTimer;
    // Stops the drain timer on every way out, including an exception from `check` or `onOutput`.
    struct EndTimer {
        std::stop_source& source;
        ~EndTimer() { source.request_stop(); }
    } endTimer{drainTimer};
    bool drainStarted = false;

    // Shared by both streams and overwritten by the next read, so the view given to onOutput holds
    // only during that call.
    char buffer[readChunk];
    // True only when bytes were delivered. An ended stream is closed and reported once with an
    // empty view; nothing to read yet or an interruption gives false and leaves it open.
    auto readOnce = [&](Pumped& pumped) {
        ssize_t got = ::read(pumped.fd.get(), buffer, sizeof buffer);
        if (got > 0) {
            onOutput(pumped.stream, std::string_view(buffer, static_cast<std::size_t>(got)));
            return true;
        }
        if (outputOver(got, errno)) {
            pumped.fd.reset();
            onOutput(pumped.stream, {});
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            childFailure(EIO, "read");
        }
        return false;
    };
    for (;;) {
        // Peeked anew each turn, before the poll. An end that comes after this look also signals
        // the eventfd, so the poll below returns and the next turn sees it.
        std::optional<Exit> ended = state_->exit.peek();
        if (ended && !drainStarted) {
            // Descendants that keep a pipe open get a short while to finish what they write.
            drainStarted = true;
            state_->clock.sleepAsync(drainWindow, drainTimer.get_token(), [wake](bool elapsed) {
                if (elapsed) {
                    wake->drainOver.store(true);
                    wake->signal();
                }
            });
        }
        if (ended && wake->drainOver.load()) {
            // What the pipes already hold is still the run's output; a descendant that goes on
            // writing gets no more than a pipe's worth.
            for (auto& pumped : streams) {
                // At most 16 reads of 8192 bytes, 131072 per stream, so a descendant that never
                // stops writing cannot keep the pump here.
                for (int reads = 0; reads < 16 && pumped.fd; ++reads) {
                    if (!readOnce(pumped)) {
                        break;
                    }
                }
            }
            return *ended;
        }
        // Both streams are over, so there is no reason to sit out the drain window. If they close
        // before the child ends, the loop goes on with only the wake descriptor to poll.
        if (ended && !streams[0].fd && !streams[1].fd) {
            return *ended;
        }
        check();
        pollfd fds[3];
        nfds_t count = 0;
        for (auto& pumped : streams) {
            if (pumped.fd) {
                fds[count++] = {pumped.fd.get(), POLLIN, 0};
            }
        }
        // Always present, so the poll has something to wake it even after both outputs have
        // closed.
        fds[count++] = {wake->event.get(), POLLIN, 0};
        if (::poll(fds, count, -1) < 0 && errno != EINTR) {
            childFailure(EIO, "poll");
        }
        // Cleared before the next peek at the exit latch, never after it: a signal that comes
        // later leaves the counter above 0 and the next poll returns at once.
        wake->clear();
        for (auto& pumped : streams) {
            if (pumped.fd) {
                readOnce(pumped);
            }
        }
    }
}

void ChildProcess::readOutput(OnBytes onBytes, std::stop_token stop) {
    readAll(takeOutput(), std::move(onBytes), std::move(stop));
}

void ChildProcess::readAll(OwnedDescriptor output, OnBytes onBytes, std::stop_token stop) {
    // Made on the caller's thread, so a failing eventfd throws to the caller and not inside the
    // detached thread.
    auto stopped = std::make_shared<ChildWake>();
    std::thread([output = std::move(output), onBytes = std::move(onBytes), stop = std::move(stop), stopped] {
        startChildThread("child-output");
        if (!output) {
            onBytes({});
            return;
        }
        // If stop was already requested, the callback runs during construction, so the first poll
        // returns immediately.
        std::stop_callback onStop(stop, [&stopped] { stopped->signal(); });
        std::vector<char> chunk(65536);
        for (;;) {
            pollfd fds[2] = {{output.get(), POLLIN, 0}, {stopped->event.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                break;
            }
            // Checked before the read, so output still in the pipe when stop is requested is not
            // delivered.
            if (stop.stop_requested()) {
                break;
            }
            // Also covers an interrupted poll, since the array is rebuilt with revents at 0 on
            // every turn.
            if (fds[0].revents == 0) {
                continue;
            }
            ssize_t got = ::read(output.get(), chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            onBytes(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        }
        onBytes({});
    }).detach();
}

} // namespace obrisk
