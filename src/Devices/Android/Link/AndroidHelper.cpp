#include "Devices/Android/Link/AndroidHelper.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/AdbRoutes.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/TextRules.h"
#include "Devices/Android/Link/AgentTraces.h"
#include "Devices/Common/Tools.h"
#include "EmulatorGRPC/HelperFrames.h"
#include "Runtime/Await.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Offload.h"
#include "Runtime/OneShot.h"
#include "Runtime/SerialQueue.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <variant>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrisk {

namespace androidhelper_detail {

constexpr std::string_view helperStoppedText = "The device helper has stopped.";
constexpr std::string_view helperEndedText = "The device helper stopped.";
constexpr std::string_view helperLateText = "The device helper didn't answer in time.";
constexpr std::string_view helperBusyPrefix = "Another UI automation is running on this device: ";
constexpr std::string_view helperMissingText = "The Android helper is missing from this build.";
constexpr std::string_view helperUnreachablePrefix = "Couldn't reach the device: ";
constexpr std::string_view helperNoStartText = "Couldn't start the device helper.";
constexpr std::string_view helperNotReadyText = "The device helper didn't start.";
constexpr std::string_view helperInDoubtText =
    "The device helper stopped unexpectedly after changing the device.";
constexpr std::string_view helperUnconfirmedText =
    "The device helper couldn't confirm it put the device back.";
constexpr std::string_view helperFilesText = "The device helper files could not be removed.";

constexpr std::array<std::uint8_t, 15> helperOpBytes{1, 2, 3, 4, 5, 9, 32, 33, 34, 35, 36, 37, 38, 39, 40};

struct HelperExit {
    std::int32_t status = 0;
    bool wasSignalled = false;
    // Exit 0 and 1 both count as a clean end.
    bool isClean() const noexcept { return !wasSignalled && (status == 0 || status == 1); }
};

// The writable end of the helper's standard input: a socket, so a helper that is gone gives an
// error instead of SIGPIPE. Touched only on the writer thread.
struct HelperInput {
    int fd = -1;

    void write(const WireBytes& bytes) {
        std::size_t sent = 0;
        while (fd >= 0 && sent < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return; // the rest is dropped; the request ends by its limit or the helper's end
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    void close() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    ~HelperInput() { close(); }
};

// One started helper: the local bridge process and what its reader and exit watcher settle.
struct HelperProcess {
    pid_t pid = -1;
    std::string sid;
    std::shared_ptr<HelperInput> input = std::make_shared<HelperInput>();
    OneShot<HelperExit> exit;
    OneShot<bool> restored;
    OneShot<bool> ready;
    std::stop_source idleStop;

    std::mutex signalMutex;
    bool exited = false; // set before the child is reaped, so its id is never signalled after reuse

    void signal(int number) {
        std::lock_guard lock(signalMutex);
        if (!exited && pid > 0) {
            ::kill(pid, number);
        }
    }

    bool isRunning() {
        std::lock_guard lock(signalMutex);
        return !exited;
    }
};

using Process = std::shared_ptr<HelperProcess>;

void nameThisThread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

// The child with a socket as its standard input, a pipe as its standard output and /dev/null as
// its standard error. Throws std::system_error.
struct Spawned {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

Spawned spawnHelperBridge(const std::string& executable, const std::vector<std::string>& arguments) {
    int input[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        int code = errno;
        ::close(input[0]);
        ::close(input[1]);
        throw std::system_error(code, std::generic_category(), "pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all{executable};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    int code = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[1]);
    ::close(output[1]);
    if (code != 0) {
        ::close(input[0]);
        ::close(output[0]);
        throw std::system_error(code, std::generic_category(), "posix_spawn");
    }
    ::shutdown(input[0], SHUT_RD);
    return {pid, input[0], output[0]};
}

std::string randomSessionID() {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(generator()));
    return text;
}

std::string describeFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Tools::Failure& failure) {
        return failure.message();
    } catch (const BackendFailure& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

// A request's answer: the body of an ok reply or the error to throw.
using Answer = std::variant<WireBytes, ControlError>;

struct Pending {
    Resolver<Answer> resolve;
    std::stop_source timer;
};

struct Launch {
    Process process;
    std::exception_ptr error;
};
using LaunchOutcome = std::shared_ptr<const Launch>;

// The prepare-and-confirm record of stopping: prepare runs once for the client's life, confirm
// until it succeeds, and concurrent stops share one run.
struct HelperTeardown {
    std::mutex mutex;
    bool confirmed = false;
    std::optional<std::optional<std::string>> prepared;
    std::optional<OneShot<std::optional<std::string>>> inFlight;
};

} // namespace androidhelper_detail

namespace hd = androidhelper_detail;

struct AndroidHelper::Impl : std::enable_shared_from_this<AndroidHelper::Impl> {
    Impl(boost::asio::any_io_executor executor, Options options)
        : executor(std::move(executor)), serial(std::move(options.serial)),
          tools(options.tools ? *options.tools : Tools::shared()),
          helperFile(options.helperFile.empty() ? bundledHelperFile() : std::move(options.helperFile)),
          removeTraces(std::move(options.removeTraces)),
          routes(options.routes ? *options.routes : AdbRoutes::shared()),
          clock(options.clock ? *options.clock : Clock::live()), writer("helper-writer") {
        nextID = options.firstRequestID;
        lastTreeUse = clock.now();
        if (!removeTraces) {
            const Tools* runner = &tools;
            removeTraces = [runner](std::string serial, std::string folder) -> boost::asio::awaitable<void> {
                AdbCommands::Run adb =
                    [runner](std::vector<std::string> arguments,
                             Clock::Duration timeout) -> boost::asio::awaitable<std::string> {
                    co_return co_await runner->run(runner->adb(), std::move(arguments), timeout);
                };
                co_await AgentTraces::remove(std::move(serial), std::move(folder), std::move(adb));
            };
        }
    }

    boost::asio::any_io_executor executor;
    const std::string serial;
    const Tools& tools;
    const std::filesystem::path helperFile;
    RemoveTraces removeTraces;
    const AdbRoutes& routes;
    Clock& clock;

    std::mutex displayMutex;
    DisplayReport onDisplay;

    mutable std::mutex mutex;
    hd::Process running;
    std::optional<OneShot<hd::LaunchOutcome>> starting;
    std::map<std::uint32_t, hd::Pending> pending;
    std::uint32_t nextID = 1;
    bool stopped = false;
    bool inDoubt = false;
    bool changed = false;
    Clock::TimePoint lastTreeUse;
    bool uiHeld = false;

    hd::HelperTeardown teardown;
    SerialQueue writer;

    // Under the lock: the next request id, never the reports' 0 or the posted marker.
    std::uint32_t takeID() {
        std::uint32_t id = nextID;
        do {
            ++nextID;
        } while (nextID == 0 || nextID == HelperFrames::postedID);
        return id;
    }

    void write(WireBytes bytes, const hd::Process& process) {
        writer.post([input = process->input, bytes = std::move(bytes)] { input->write(bytes); });
    }

    void closeInput(const hd::Process& process) {
        writer.post([input = process->input] { input->close(); });
    }

    boost::asio::awaitable<hd::Process> ensureRunning() {
        std::optional<OneShot<hd::LaunchOutcome>> wait;
        bool first = false;
        {
            std::lock_guard lock(mutex);
            if (stopped) {
                throw ControlError::unavailable(std::string(hd::helperStoppedText));
            }
            if (running) {
                co_return running;
            }
            if (!starting) {
                starting.emplace();
                first = true;
            }
            wait = starting;
        }
        if (first) {
            // The launch is the client's, not this caller's: it runs on, and is shared, whatever
            // becomes of the caller.
            boost::asio::co_spawn(executor, launch(shared_from_this(), *wait), boost::asio::detached);
        }
        hd::LaunchOutcome outcome = co_await wait->value();
        if (outcome->error) {
            std::rethrow_exception(outcome->error);
        }
        co_return outcome->process;
    }

    static boost::asio::awaitable<void> launch(std::shared_ptr<Impl> self, OneShot<hd::LaunchOutcome> done) {
        auto outcome = std::make_shared<hd::Launch>();
        try {
            outcome->process = co_await self->launchProcess();
        } catch (...) {
            outcome->error = std::current_exception();
        }
        {
            std::lock_guard lock(self->mutex);
            self->starting.reset();
            if (outcome->process) {
                self->running = outcome->process;
            }
        }
        if (outcome->process) {
            self->startIdleWatch(outcome->process);
        }
        done.settle(std::move(outcome));
    }

    boost::asio::awaitable<hd::Process> launchProcess() {
        std::error_code missing;
        if (!std::filesystem::is_regular_file(helperFile, missing)) {
            throw ControlError::unavailable(std::string(hd::helperMissingText));
        }
        auto process = std::make_shared<hd::HelperProcess>();
        process->sid = hd::randomSessionID();
        const std::string folder = std::string(deviceFolderPrefix) + process->sid;
        std::exception_ptr pushFailure;
        try {
            std::vector<std::string> push{"-s", serial, "push", helperFile.string(),
                                          folder + "/" + std::string(deviceFileName)};
            co_await tools.run(tools.adb(), std::move(push), pushLimit);
        } catch (...) {
            pushFailure = std::current_exception();
        }
        if (pushFailure) {
            co_await removeQuietly(folder);
            throw ControlError::unavailable(std::string(hd::helperUnreachablePrefix) +
                                            hd::describeFailure(pushFailure));
        }

        std::string token = serial;
        if (auto route = routes.route(serial)) {
            token = route->token;
        }
        hd::Spawned spawned;
        try {
            spawned =
                hd::spawnHelperBridge(tools.adb().string(), {"-s", token, "shell", launchLine(process->sid)});
        } catch (const std::system_error&) {
            spawned.pid = -1;
        }
        if (spawned.pid < 0) {
            co_await removeQuietly(folder);
            throw ControlError::unavailable(std::string(hd::helperNoStartText));
        }
        process->pid = spawned.pid;
        process->input->fd = spawned.input;
        startExitWatch(process);
        offloadDetached(
            [self = shared_from_this(), fd = spawned.output, process] {
                hd::nameThisThread("android-helper");
                self->readLoop(fd, process);
            },
            "android-helper");

        std::optional<bool> ready = co_await process->ready.value(readyLimit, clock);
        if (ready && *ready) {
            co_return process;
        }
        process->signal(SIGTERM);
        co_await pkillQuietly(process->sid);
        co_await removeQuietly(folder);
        closeInput(process);
        throw ControlError::unavailable(std::string(hd::helperNotReadyText));
    }

    // Settles the exit once the child has ended; marks it exited before reaping it.
    static void startExitWatch(const hd::Process& process) {
        offloadDetached(
            [process] {
                hd::nameThisThread("helper-exit");
                siginfo_t info{};
                while (::waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT) != 0 &&
                       errno == EINTR) { }
                {
                    std::lock_guard lock(process->signalMutex);
                    process->exited = true;
                }
                int raw = 0;
                while (::waitpid(process->pid, &raw, 0) < 0 && errno == EINTR) { }
                hd::HelperExit exit;
                if (WIFSIGNALED(raw)) {
                    exit.status = WTERMSIG(raw);
                    exit.wasSignalled = true;
                } else {
                    exit.status = WEXITSTATUS(raw);
                }
                process->exit.settle(exit);
                process->idleStop.request_stop();
            },
            "helper-exit");
    }

    boost::asio::awaitable<void> removeQuietly(std::string folder) {
        try {
            co_await removeTraces(serial, std::move(folder));
        } catch (...) { }
    }

    boost::asio::awaitable<void> pkillQuietly(std::string sid) {
        // The bracket keeps the pattern from matching the shell that runs pkill.
        try {
            std::vector<std::string> pkill{
                "-s", serial, "shell", "pkill", "-f", "--", "'[-]-sid=" + sid + "'"};
            co_await tools.run(tools.adb(), std::move(pkill), pkillLimit);
        } catch (...) { }
    }

    void readLoop(int fd, const hd::Process& process) {
        WireBytes buffer;
        bool isReady = false;
        std::vector<std::uint8_t> chunk(readChunk);
        for (;;) {
            ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
            if (!isReady) {
                if (!HelperFrames::takeReady(buffer)) {
                    if (buffer.size() > readyBudget) {
                        break;
                    }
                    continue;
                }
                isReady = true;
                process->ready.settle(true);
            }
            auto replies = HelperFrames::take(buffer);
            if (!replies) {
                break;
            }
            for (auto& reply : *replies) {
                deliver(std::move(reply), process);
            }
        }
        process->ready.settle(false);
        process->restored.settle(false);
        ended(process);
        ::close(fd);
    }

    void deliver(HelperFrames::Reply reply, const hd::Process& process) {
        if (reply.id == 0 && reply.status == HelperFrames::Status::display) {
            DisplayReport report;
            {
                std::lock_guard lock(displayMutex);
                report = onDisplay;
            }
            if (auto display = HelperFrames::display(reply.body); display && report) {
                report(display->width, display->height, display->degrees);
            }
            return;
        }
        if (reply.id == 0 && reply.status == HelperFrames::Status::restored) {
            process->restored.settle(true);
            return;
        }
        std::optional<hd::Pending> waiter;
        {
            std::lock_guard lock(mutex);
            if (auto found = pending.find(reply.id); found != pending.end()) {
                waiter = std::move(found->second);
                pending.erase(found);
            }
        }
        if (!waiter) {
            return;
        }
        waiter->timer.request_stop();
        if (reply.status == HelperFrames::Status::ok) {
            waiter->resolve(std::move(reply.body));
            return;
        }
        std::string text = decodeUtf8Lossy(
            std::string_view(reinterpret_cast<const char*>(reply.body.data()), reply.body.size()));
        if (reply.status == HelperFrames::Status::unsupported) {
            waiter->resolve(ControlError::unsupported(std::move(text)));
        } else if (reply.status == HelperFrames::Status::busy) {
            waiter->resolve(ControlError::busy(std::string(hd::helperBusyPrefix) + text));
        } else {
            waiter->resolve(ControlError::failed(std::move(text)));
        }
    }

    void ended(const hd::Process& process) {
        std::map<std::uint32_t, hd::Pending> taken;
        {
            std::lock_guard lock(mutex);
            if (running && running->sid == process->sid) {
                if (!stopped) {
                    running.reset();
                    uiHeld = false;
                    if (changed && process->restored.peek() != std::optional<bool>(true)) {
                        inDoubt = true;
                    }
                    changed = false;
                }
                taken.swap(pending);
            }
        }
        for (auto& [id, waiter] : taken) {
            waiter.timer.request_stop();
            waiter.resolve(ControlError::unavailable(std::string(hd::helperEndedText)));
        }
        closeInput(process);
    }

    // Every ten seconds while the process lives: release a tree reader left held for a minute.
    void startIdleWatch(const hd::Process& process) {
        std::weak_ptr<Impl> weak = shared_from_this();
        std::weak_ptr<hd::HelperProcess> watched = process;
        clock.sleepAsync(idleCheck, process->idleStop.get_token(), [weak, watched](bool elapsed) {
            auto self = weak.lock();
            auto process = watched.lock();
            if (!elapsed || !self || !process || process->exit.isSettled()) {
                return;
            }
            bool release = false;
            {
                std::lock_guard lock(self->mutex);
                if (self->uiHeld && self->clock.now() - self->lastTreeUse >= idleRelease) {
                    self->uiHeld = false;
                    release = true;
                }
            }
            if (release) {
                self->post(Op::treeRelease, {});
            }
            self->startIdleWatch(process);
        });
    }

    boost::asio::awaitable<WireBytes> call(Op op, std::span<const std::uint8_t> payload,
                                           Clock::Duration timeout) {
        hd::Process process = co_await ensureRunning();
        if (usesTreeReader(op)) {
            std::lock_guard lock(mutex);
            lastTreeUse = clock.now();
            uiHeld = true;
        }
        WireBytes body(payload.begin(), payload.end());
        std::weak_ptr<Impl> weak = shared_from_this();
        hd::Answer answer = co_await awaitCallback<hd::Answer>([&](Resolver<hd::Answer> resolve) {
            std::uint32_t id = 0;
            std::stop_token timerStop;
            {
                std::unique_lock lock(mutex);
                if (stopped || !running || running->sid != process->sid) {
                    lock.unlock();
                    resolve(ControlError::unavailable(std::string(hd::helperStoppedText)));
                    return;
                }
                id = takeID();
                if (changesDevice(op)) {
                    changed = true;
                }
                hd::Pending entry{std::move(resolve), {}};
                timerStop = entry.timer.get_token();
                pending.emplace(id, std::move(entry));
            }
            write(HelperFrames::request(id, wireByte(op), body), process);
            clock.sleepAsync(timeout, timerStop, [weak, id](bool elapsed) {
                auto self = weak.lock();
                if (!elapsed || !self) {
                    return;
                }
                std::optional<hd::Pending> waiter;
                {
                    std::lock_guard lock(self->mutex);
                    if (auto found = self->pending.find(id); found != self->pending.end()) {
                        waiter = std::move(found->second);
                        self->pending.erase(found);
                    }
                }
                if (waiter) {
                    waiter->resolve(ControlError::timedOut(std::string(hd::helperLateText)));
                }
            });
        });
        if (auto* error = std::get_if<ControlError>(&answer)) {
            throw *error;
        }
        co_return std::get<WireBytes>(std::move(answer));
    }

    void post(Op op, std::span<const std::uint8_t> payload) {
        hd::Process process;
        {
            std::lock_guard lock(mutex);
            if (running && !stopped) {
                process = running;
                if (changesDevice(op)) {
                    changed = true;
                }
            }
        }
        if (!process) {
            warm();
            return;
        }
        write(HelperFrames::request(HelperFrames::postedID, wireByte(op), payload), process);
    }

    void warm() {
        auto self = shared_from_this();
        boost::asio::co_spawn(
            executor,
            [self]() -> boost::asio::awaitable<void> {
                try {
                    co_await self->ensureRunning();
                } catch (...) { }
            },
            boost::asio::detached);
    }

    boost::asio::awaitable<std::optional<std::string>> stopLocal() {
        std::optional<OneShot<hd::LaunchOutcome>> launching;
        {
            std::lock_guard lock(mutex);
            launching = starting;
        }
        if (launching) {
            co_await launching->value();
        }
        hd::Process process;
        bool doubt = false;
        {
            std::lock_guard lock(mutex);
            process = running;
            doubt = inDoubt;
        }
        auto answer = [doubt]() -> std::optional<std::string> {
            if (doubt) {
                return std::string(hd::helperInDoubtText);
            }
            return std::nullopt;
        };
        if (!process) {
            co_return answer();
        }
        closeInput(process);
        std::optional<bool> restored = co_await process->restored.value(restoredLimit, clock);
        std::optional<hd::HelperExit> exit = co_await process->exit.value(exitLimit, clock);
        if (restored == std::optional<bool>(true) && exit && exit->isClean()) {
            co_return answer();
        }
        if (process->isRunning()) {
            process->signal(SIGTERM);
            if (!co_await process->exit.value(terminateLimit, clock)) {
                process->signal(SIGKILL);
            }
        }
        co_await pkillQuietly(process->sid);
        co_return std::string(hd::helperUnconfirmedText);
    }

    boost::asio::awaitable<std::optional<std::string>> confirmRemoved() {
        hd::Process process;
        {
            std::lock_guard lock(mutex);
            process = running;
        }
        if (!process) {
            co_return std::nullopt;
        }
        try {
            co_await removeTraces(serial, std::string(deviceFolderPrefix) + process->sid);
        } catch (...) {
            co_return std::string(hd::helperFilesText);
        }
        co_return std::nullopt;
    }

    boost::asio::awaitable<std::optional<std::string>> teardownRun() {
        std::optional<std::optional<std::string>> prepared;
        {
            std::lock_guard lock(teardown.mutex);
            prepared = teardown.prepared;
        }
        if (!prepared) {
            std::optional<std::string> failure = co_await stopLocal();
            std::lock_guard lock(teardown.mutex);
            teardown.prepared = failure;
            prepared = failure;
        }
        if (*prepared) {
            co_return *prepared;
        }
        std::optional<std::string> failure = co_await confirmRemoved();
        if (!failure) {
            std::lock_guard lock(teardown.mutex);
            teardown.confirmed = true;
        }
        co_return failure;
    }

    boost::asio::awaitable<std::optional<std::string>> stop() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        std::optional<OneShot<std::optional<std::string>>> joined;
        OneShot<std::optional<std::string>> mine;
        {
            std::lock_guard lock(teardown.mutex);
            if (teardown.confirmed) {
                co_return std::nullopt;
            }
            if (teardown.inFlight) {
                joined = teardown.inFlight;
            } else {
                teardown.inFlight = mine;
            }
        }
        if (joined) {
            co_return co_await joined->value();
        }
        std::optional<std::string> failure;
        try {
            failure = co_await teardownRun();
        } catch (...) {
            failure = std::string(hd::helperUnconfirmedText);
        }
        {
            std::lock_guard lock(teardown.mutex);
            teardown.inFlight.reset();
        }
        if (!failure) {
            std::lock_guard lock(mutex);
            running.reset();
        }
        mine.settle(failure);
        co_return failure;
    }

    // The handle went away: nothing more is sent, waiting requests fail and a helper still running
    // is killed, so its reader and exit watcher end.
    void abandon() {
        std::map<std::uint32_t, hd::Pending> taken;
        hd::Process process;
        {
            std::lock_guard lock(mutex);
            stopped = true;
            taken.swap(pending);
            process = std::move(running);
            running.reset();
        }
        for (auto& [id, waiter] : taken) {
            waiter.timer.request_stop();
            waiter.resolve(ControlError::unavailable(std::string(hd::helperStoppedText)));
        }
        if (process) {
            process->idleStop.request_stop(); // no sleeper of ours outlives the handle on the clock
            process->signal(SIGKILL);
            closeInput(process);
        }
    }
};

AndroidHelper::AndroidHelper(boost::asio::any_io_executor executor, Options options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(options))) { }

AndroidHelper::~AndroidHelper() {
    impl_->abandon();
}

std::uint8_t AndroidHelper::wireByte(Op op) noexcept {
    return hd::helperOpBytes[static_cast<std::size_t>(op)];
}

bool AndroidHelper::changesDevice(Op op) noexcept {
    return static_cast<std::uint8_t>(op) <= static_cast<std::uint8_t>(Op::clipboardWrite);
}

bool AndroidHelper::usesTreeReader(Op op) noexcept {
    return op == Op::treeRead || op == Op::foregroundAppRead;
}

std::filesystem::path AndroidHelper::bundledHelperFile() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path() / "obrisk-agent-host.jar";
}

std::string AndroidHelper::launchLine(std::string_view sid) {
    std::string folder = std::string(deviceFolderPrefix) + std::string(sid);
    return "exec env CLASSPATH=" + folder + "/" + std::string(deviceFileName) + " app_process / " +
           std::string(entryClass) + " --sid=" + std::string(sid);
}

const std::string& AndroidHelper::serial() const noexcept {
    return impl_->serial;
}

boost::asio::awaitable<WireBytes> AndroidHelper::call(Op op, std::span<const std::uint8_t> payload,
                                                      Clock::Duration timeout) {
    auto impl = impl_;
    WireBytes body(payload.begin(), payload.end());
    co_return co_await impl->call(op, body, timeout);
}

void AndroidHelper::post(Op op, std::span<const std::uint8_t> payload) {
    impl_->post(op, payload);
}

void AndroidHelper::warm() {
    impl_->warm();
}

void AndroidHelper::afterWrites(std::function<void()> work) {
    impl_->writer.post(std::move(work));
}

boost::asio::awaitable<void> AndroidHelper::restartTreeReader() {
    auto impl = impl_;
    {
        std::lock_guard lock(impl->mutex);
        if (impl->stopped || !impl->running) {
            co_return;
        }
    }
    try {
        co_await impl->call(Op::treeRelease, {}, releaseLimit);
    } catch (...) { }
    std::lock_guard lock(impl->mutex);
    impl->uiHeld = false;
}

boost::asio::awaitable<std::optional<std::string>> AndroidHelper::stop() {
    auto impl = impl_;
    co_return co_await impl->stop();
}

void AndroidHelper::setOnDisplay(DisplayReport report) {
    std::lock_guard lock(impl_->displayMutex);
    impl_->onDisplay = std::move(report);
}

AndroidHelper::Status AndroidHelper::status() const {
    std::lock_guard lock(impl_->mutex);
    Status status;
    status.running = impl_->running != nullptr;
    status.starting = impl_->starting.has_value();
    status.stopped = impl_->stopped;
    status.inDoubt = impl_->inDoubt;
    status.changed = impl_->changed;
    status.treeHeld = impl_->uiHeld;
    if (impl_->running) {
        status.sid = impl_->running->sid;
    }
    status.pending = impl_->pending.size();
    return status;
}

} // namespace obrisk
