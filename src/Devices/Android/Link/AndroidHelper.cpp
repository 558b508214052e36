#include "Devices/Android/Link/AndroidHelper.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/AdbRoutes.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/TextRules.h"
#include "Devices/Android/Link/AgentTraces.h"
#include "Devices/Android/Link/CleanupAttempt.h"
#include "Devices/Common/Tools.h"
#include "EmulatorGRPC/HelperFrames.h"
#include "Runtime/Await.h"
#include "Runtime/Cancellation.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/OneShot.h"
#include "Runtime/SerialQueue.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <stop_token>
#include <system_error>
#include <variant>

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

// Exit 0 and 1 both count as a clean end.
bool isCleanEnd(const ChildProcess::Exit& exit) noexcept {
    return !exit.wasSignalled && (exit.status == 0 || exit.status == 1);
}

// One started helper: the local bridge process (its input a socket, so a helper that is gone gives
// an error instead of SIGPIPE) and what its output settles.
struct HelperProcess {
    std::shared_ptr<ChildProcess> child; // set once it started
    std::string sid;
    OneShot<bool> restored;
    OneShot<bool> ready;
    std::stop_source idleStop;

    void signal(int number) {
        if (child) {
            child->signal(number);
        }
    }
    bool isRunning() const { return child && child->isRunning(); }
    bool hasEnded() const { return child && child->exit().isSettled(); }
};

using Process = std::shared_ptr<HelperProcess>;

// What the reader of one helper's output keeps between chunks.
struct HelperReading {
    WireBytes buffer;
    bool isReady = false;
    bool finished = false;
    std::stop_source stop;
};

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

// The caller gave a request up before its reply came.
struct GivenUp { };

// A request's answer: the body of an ok reply, the error to throw, or that its caller gave it up.
using Answer = std::variant<WireBytes, ControlError, GivenUp>;

struct Pending {
    Resolver<Answer> resolve;
    std::stop_source timer;
    // Ends the wait when the caller gives up; destroyed only outside the client's lock, since its
    // destructor waits for a callback that takes the lock.
    std::shared_ptr<std::stop_callback<std::function<void()>>> onStop;
};

struct Launch {
    Process process;
    std::exception_ptr error;
};
using LaunchOutcome = std::shared_ptr<const Launch>;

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

    // Stopping: putting the device back runs once for the client's life, removing the helper's
    // files until it succeeds, and concurrent stops share one run.
    CleanupAttempt teardown;
    SerialQueue writer;

    // Under the lock: the next request id, never the reports' 0 or the posted marker.
    std::uint32_t takeID() {
        std::uint32_t id = nextID;
        do {
            ++nextID;
        } while (nextID == 0 || nextID == HelperFrames::postedID);
        return id;
    }

    // A write that fails drops the rest: the request ends by its limit or the helper's end.
    void write(WireBytes bytes, const hd::Process& process) {
        writer.post([child = process->child, bytes = std::move(bytes)] {
            if (child) {
                child->write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            }
        });
    }

    void closeInput(const hd::Process& process) {
        writer.post([child = process->child] {
            if (child) {
                child->closeInput();
            }
        });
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
        try {
            process->child = std::make_shared<ChildProcess>(
                ChildProcess::Launch{.executable = tools.adb().string(),
                                     .arguments = {"-s", token, "shell", launchLine(process->sid)},
                                     .input = ChildProcess::Input::writable,
                                     .output = ChildProcess::Output::standardOutputOnly},
                clock);
        } catch (const std::system_error&) { }
        if (!process->child) {
            co_await removeQuietly(folder);
            throw ControlError::unavailable(std::string(hd::helperNoStartText));
        }
        std::weak_ptr<hd::HelperProcess> watched = process;
        process->child->exit().whenSettled([watched](const ChildProcess::Exit&) {
            if (auto ended = watched.lock()) {
                ended->idleStop.request_stop();
            }
        });
        startReading(process);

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

    boost::asio::awaitable<void> removeQuietly(std::string folder) {
        try {
            co_await removeTraces(serial, std::move(folder));
        } catch (...) { }
    }

    boost::asio::awaitable<void> pkillQuietly(std::string sid, Clock::Duration limit = pkillLimit) {
        // The bracket keeps the pattern from matching the shell that runs pkill.
        try {
            std::vector<std::string> pkill{
                "-s", serial, "shell", "pkill", "-f", "--", "'[-]-sid=" + sid + "'"};
            co_await tools.run(tools.adb(), std::move(pkill), limit);
        } catch (...) { }
    }

    // Replies are read and delivered on the child's reader thread. Output that is no helper's (too
    // much before its ready line, or a broken frame) ends the reading, and so the helper.
    void startReading(const hd::Process& process) {
        auto reading = std::make_shared<hd::HelperReading>();
        std::stop_token stop = reading->stop.get_token();
        process->child->readOutput(
            [self = shared_from_this(), process, reading](std::string_view bytes) {
                if (!reading->finished && (bytes.empty() || !self->read(*reading, bytes, process))) {
                    reading->finished = true;
                    process->ready.settle(false);
                    process->restored.settle(false);
                    self->ended(process);
                    reading->stop.request_stop();
                }
            },
            stop);
    }

    // Takes one chunk of the helper's output; false once the output is no helper's.
    bool read(hd::HelperReading& reading, std::string_view bytes, const hd::Process& process) {
        reading.buffer.insert(reading.buffer.end(), bytes.begin(), bytes.end());
        if (!reading.isReady) {
            if (!HelperFrames::takeReady(reading.buffer)) {
                return reading.buffer.size() <= readyBudget;
            }
            reading.isReady = true;
            process->ready.settle(true);
        }
        auto replies = HelperFrames::take(reading.buffer);
        if (!replies) {
            return false;
        }
        for (auto& reply : *replies) {
            deliver(std::move(reply), process);
        }
        return true;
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
        std::optional<hd::Pending> waiter = takeWaiter(reply.id);
        if (!waiter) {
            return;
        }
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
            if (!elapsed || !self || !process || process->hasEnded()) {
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
                                           Clock::Duration timeout, std::stop_token stop) {
        throwIfCancelled(stop);
        hd::Process process = co_await ensureRunning();
        throwIfCancelled(stop);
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
                hd::Pending entry{std::move(resolve), {}, nullptr};
                timerStop = entry.timer.get_token();
                pending.emplace(id, std::move(entry));
            }
            write(HelperFrames::request(id, wireByte(op), body), process);
            if (stop.stop_possible()) {
                // A reply that comes after the caller gave up finds no waiter and is dropped.
                std::function<void()> giveUp = [weak, id] {
                    if (auto self = weak.lock()) {
                        self->endWaiter(id, hd::GivenUp{});
                    }
                };
                auto onStop =
                    std::make_shared<std::stop_callback<std::function<void()>>>(stop, std::move(giveUp));
                std::lock_guard lock(mutex);
                if (auto found = pending.find(id); found != pending.end()) {
                    found->second.onStop = std::move(onStop);
                }
            }
            clock.sleepAsync(timeout, timerStop, [weak, id](bool elapsed) {
                auto self = weak.lock();
                if (elapsed && self) {
                    self->endWaiter(id, ControlError::timedOut(std::string(hd::helperLateText)));
                }
            });
        });
        if (auto* error = std::get_if<ControlError>(&answer)) {
            throw *error;
        }
        if (std::holds_alternative<hd::GivenUp>(answer)) {
            throw Cancelled();
        }
        co_return std::get<WireBytes>(std::move(answer));
    }

    // Ends the wait of request `id`, if it still waits, with `answer`.
    void endWaiter(std::uint32_t id, hd::Answer answer) {
        if (std::optional<hd::Pending> waiter = takeWaiter(id)) {
            waiter->resolve(std::move(answer));
        }
    }

    // The waiter of request `id`, taken out with its timer stopped, if it still waits. It is let go
    // outside the lock, since its stop callback takes the lock.
    std::optional<hd::Pending> takeWaiter(std::uint32_t id) {
        std::optional<hd::Pending> waiter;
        {
            std::lock_guard lock(mutex);
            if (auto found = pending.find(id); found != pending.end()) {
                waiter = std::move(found->second);
                pending.erase(found);
            }
        }
        if (waiter) {
            waiter->timer.request_stop();
        }
        return waiter;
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

    // A quit asked for by the time a wait begins gives that wait the quit's shorter limit.
    static Clock::Duration within(Clock::Duration limit, Clock::Duration quitLimit,
                                  const std::stop_token& quitting) {
        return quitting.stop_requested() ? std::min(limit, quitLimit) : limit;
    }

    boost::asio::awaitable<std::optional<std::string>> stopLocal(std::stop_token quitting) {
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
        std::optional<bool> restored =
            co_await process->restored.value(within(restoredLimit, quitRestoredLimit, quitting), clock);
        std::optional<ChildProcess::Exit> exit =
            co_await process->child->exit().value(within(exitLimit, quitEndLimit, quitting), clock);
        if (restored == std::optional<bool>(true) && exit && hd::isCleanEnd(*exit)) {
            co_return answer();
        }
        if (process->isRunning()) {
            process->signal(SIGTERM);
            if (!co_await process->child->exit().value(within(terminateLimit, quitEndLimit, quitting),
                                                       clock)) {
                process->signal(SIGKILL);
            }
        }
        co_await pkillQuietly(process->sid, within(pkillLimit, quitPkillLimit, quitting));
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

    // The steps of stopping; a step that throws leaves the stop unconfirmed in the helper's words.
    boost::asio::awaitable<std::optional<std::string>> putBack(std::stop_token quitting) {
        try {
            co_return co_await stopLocal(std::move(quitting));
        } catch (...) {
            co_return std::string(hd::helperUnconfirmedText);
        }
    }
    boost::asio::awaitable<std::optional<std::string>> removeFiles() {
        try {
            co_return co_await confirmRemoved();
        } catch (...) {
            co_return std::string(hd::helperUnconfirmedText);
        }
    }

    boost::asio::awaitable<std::optional<std::string>> stop(std::stop_token quitting) {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        auto self = shared_from_this();
        std::optional<std::string> failure = co_await teardown.run(
            [self, quitting] { return self->putBack(quitting); }, [self] { return self->removeFiles(); });
        if (!failure) {
            std::lock_guard lock(mutex);
            running.reset();
        }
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
                                                      Clock::Duration timeout, std::stop_token stop) {
    auto impl = impl_;
    WireBytes body(payload.begin(), payload.end());
    co_return co_await impl->call(op, body, timeout, std::move(stop));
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
        co_await impl->call(Op::treeRelease, {}, releaseLimit, {});
    } catch (...) { }
    std::lock_guard lock(impl->mutex);
    impl->uiHeld = false;
}

boost::asio::awaitable<std::optional<std::string>> AndroidHelper::stop(std::stop_token quitting) {
    auto impl = impl_;
    co_return co_await impl->stop(std::move(quitting));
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
