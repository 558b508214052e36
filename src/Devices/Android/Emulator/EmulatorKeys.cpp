#include "Devices/Android/Emulator/EmulatorKeys.h"

#include "DeviceManagement/TextRules.h"
#include "EmulatorGRPC/EmulatorInput.h"
#include "EmulatorGRPC/EmulatorMessages.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/OneShot.h"
#include "Runtime/Worker.h"

#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace obrisk {

namespace emulator_keys_detail {

struct Item {
    bool paste = false;
    std::string text;
};

struct Ack {
    std::string token;
    OneShot<> done;
    std::string heard;
};

// The last `limit` characters of UTF-8 text.
std::string lastCharacters(const std::string& text, std::size_t limit) {
    std::size_t count = 0;
    std::size_t at = text.size();
    while (at > 0 && count < limit) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return text.substr(at);
}

} // namespace emulator_keys_detail

struct EmulatorKeys::Core : std::enable_shared_from_this<EmulatorKeys::Core> {
    // One running device shell: its input a socket (a write to a shell that has gone fails instead
    // of raising SIGPIPE), its output read on a reader thread of the Runtime's.
    using Shell = ChildProcess;
    using Item = emulator_keys_detail::Item;

    std::string serial;
    std::shared_ptr<GRPCConnection> connection;
    std::filesystem::path adb;
    Clock& clock;

    // The queue, read by the worker only.
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<Item> queue;
    bool queueFinished = false;
    OneShot<> drained;
    Worker worker;

    // The shell and the acknowledgement being waited for.
    std::mutex stateMutex;
    std::shared_ptr<Shell> shell;
    std::vector<std::shared_ptr<Shell>> retired;
    std::optional<emulator_keys_detail::Ack> ack;
    int acks = 0;
    bool closed = false;
    bool clipboardInDoubt = false;

    std::mutex stopMutex;
    std::optional<bool> stopResult;
    bool finished = false;

    Core(std::string serial, std::shared_ptr<GRPCConnection> connection, std::filesystem::path adb,
         Clock& clock)
        : serial(std::move(serial)), connection(std::move(connection)), adb(std::move(adb)), clock(clock) { }

    void enqueue(Item item) {
        {
            std::lock_guard lock(queueMutex);
            if (queueFinished) {
                return;
            }
            queue.push_back(std::move(item));
        }
        queueChanged.notify_one();
    }

    void run() {
        {
            std::lock_guard lock(stateMutex);
            openLocked();
        }
        for (;;) {
            Item item;
            {
                std::unique_lock lock(queueMutex);
                queueChanged.wait(lock, [&] { return !queue.empty() || queueFinished; });
                if (queue.empty()) {
                    break;
                }
                item = std::move(queue.front());
                queue.pop_front();
            }
            bool isClosed = false;
            {
                std::lock_guard lock(stateMutex);
                isClosed = closed;
            }
            if (isClosed) {
                continue; // nothing reaches the device once stopped, a paste's clipboard calls included
            }
            if (item.paste) {
                paste(std::move(item.text));
            } else {
                write(item.text);
            }
        }
        drained.settle();
    }

    // Starts the shell unless closed; a launch that fails leaves the last one in place.
    void openLocked() {
        if (closed) {
            return;
        }
        std::shared_ptr<Shell> started;
        try {
            started = std::make_shared<Shell>(
                ChildProcess::Launch{.executable = adb.string(),
                                     .arguments = {"-s", serial, "shell"},
                                     .input = ChildProcess::Input::writable,
                                     .output = ChildProcess::Output::standardOutputOnly},
                clock);
        } catch (const std::system_error&) {
            return;
        }
        // The reader ends with the shell's output; it holds the keys only while it handles a read, so
        // it is left to end by itself (a descendant of the shell may keep the output open).
        std::weak_ptr<Core> weak = weak_from_this();
        started->readOutput([weak](std::string_view bytes) { heardOutput(weak, bytes); });
        if (shell) {
            shell->closeInput();
            retired.push_back(std::move(shell));
        }
        shell = std::move(started);
    }

    // The shell's output matters only while an acknowledgement is awaited.
    static void heardOutput(const std::weak_ptr<Core>& weak, std::string_view bytes) {
        auto core = weak.lock();
        if (!core || bytes.empty()) {
            return;
        }
        std::optional<OneShot<>> heard;
        {
            std::lock_guard lock(core->stateMutex);
            if (auto& ack = core->ack) {
                ack->heard =
                    emulator_keys_detail::lastCharacters(ack->heard + decodeUtf8Lossy(bytes), heardLimit);
                for (std::string_view line : nonEmptyLines(ack->heard)) {
                    if (line == ack->token) {
                        heard = ack->done;
                    }
                }
            }
        }
        if (heard) {
            heard->settle();
        }
    }

    // Writes one line now, outside the queue's order; a shell that has gone is started again.
    void write(const std::string& text) {
        std::shared_ptr<Shell> target;
        {
            std::lock_guard lock(stateMutex);
            if (closed) {
                return;
            }
            if (!shell || !shell->isRunning()) {
                openLocked();
            }
            target = shell;
        }
        // A line cut short is lost; the acknowledgement that follows tells.
        if (target) {
            target->write(text + "\n");
        }
    }

    bool shellCaughtUp() {
        OneShot<> done;
        std::string token;
        {
            std::lock_guard lock(stateMutex);
            ++acks;
            token = "obrisk-ack-" + std::to_string(acks);
            ack = emulator_keys_detail::Ack{token, done, {}};
        }
        write("echo " + token);
        bool caughtUp = done.waitFor(echoLimit, clock).has_value();
        std::lock_guard lock(stateMutex);
        ack.reset();
        return caughtUp;
    }

    void paste(std::string text) {
        // The text the queue took is shared with the request, which sends it from where it lies: a
        // paste of megabytes is neither copied again nor put in a fresh buffer to go out.
        auto request = EmulatorMessages::clipboard(std::make_shared<const std::string>(std::move(text)));
        if (request.size() > GRPCConnection::maxMessage) {
            return;
        }
        auto previous = connection->unaryWait(EmulatorMessages::getClipboard, {}, clipboardLimit);
        if (!previous || previous->size() > GRPCConnection::maxMessage) {
            return; // the clipboard is never changed without its old contents in hand
        }
        auto set =
            connection->unaryWaitShared(EmulatorMessages::setClipboard, std::move(request), clipboardLimit);
        bool confirmed = true;
        if (set) {
            write(EmulatorInput::keyCommand(pasteKeycode));
            confirmed = shellCaughtUp();
            try {
                clock.sleepFor(afterEcho);
            } catch (...) { }
        }
        auto restored = connection->unaryWaitShared(
            EmulatorMessages::setClipboard,
            OutboundMessage::sharing(std::make_shared<const ReceivedBytes>(std::move(*previous))),
            clipboardLimit);
        if (!restored || !confirmed) {
            std::lock_guard lock(stateMutex);
            clipboardInDoubt = true;
        }
    }

    bool exited(const std::shared_ptr<Shell>& child, int polls) {
        for (int i = 0; i < polls && child->isRunning(); ++i) {
            try {
                clock.sleepFor(pollInterval);
            } catch (...) { }
        }
        return !child->isRunning();
    }

    bool stop() {
        std::lock_guard stopping(stopMutex);
        if (stopResult) {
            return *stopResult;
        }
        {
            std::lock_guard lock(queueMutex);
            queueFinished = true;
        }
        queueChanged.notify_all();
        bool drainedInTime = drained.waitFor(drainLimit, clock).has_value();
        std::shared_ptr<Shell> child;
        bool inDoubt = false;
        {
            std::lock_guard lock(stateMutex);
            closed = true;
            child = shell;
            inDoubt = clipboardInDoubt;
        }
        bool clean = false;
        if (!child) {
            clean = !inDoubt && drainedInTime;
        } else {
            bool left = false;
            if (drainedInTime) {
                {
                    std::lock_guard lock(stateMutex);
                    child->closeInput();
                }
                left = exited(child, exitPolls);
            }
            if (left) {
                clean = !inDoubt;
            } else {
                child->signal(SIGTERM);
                if (!exited(child, signalPolls)) {
                    child->signal(SIGKILL);
                    (void)exited(child, signalPolls);
                }
            }
        }
        stopResult = clean;
        return clean;
    }

    // After stop: waits for the worker (it ends once its current item does) and the shells' ends;
    // once only.
    void finish() {
        std::lock_guard finishing(stopMutex);
        if (finished) {
            return;
        }
        finished = true;
        if (worker.joinable()) {
            worker.join();
        }
        std::vector<std::shared_ptr<Shell>> shells;
        {
            std::lock_guard lock(stateMutex);
            shells = retired;
            if (shell) {
                shells.push_back(shell);
            }
        }
        for (auto& child : shells) {
            {
                std::lock_guard lock(stateMutex);
                child->closeInput();
            }
            child->signal(SIGKILL);
            child->exit().wait();
        }
    }
};

EmulatorKeys::EmulatorKeys(std::string serial, std::shared_ptr<GRPCConnection> connection,
                           std::filesystem::path adb, Clock& clock)
    : core_(std::make_shared<Core>(std::move(serial), std::move(connection), std::move(adb), clock)) {
    core_->worker = Worker("emu.keys", [core = core_] { core->run(); });
}

EmulatorKeys::~EmulatorKeys() {
    core_->stop();
    core_->finish();
}

void EmulatorKeys::line(std::string text) {
    core_->enqueue({false, std::move(text)});
}

void EmulatorKeys::type(std::string_view text) {
    auto commands = EmulatorInput::textCommands(text);
    if (!commands) {
        core_->enqueue({true, std::string(text)});
        return;
    }
    for (auto& command : *commands) {
        core_->enqueue({false, std::move(command)});
    }
}

bool EmulatorKeys::stop() {
    // The end is waited for here, on the caller's plain thread, so that letting go of the keys
    // afterwards (wherever that happens) has nothing left to wait for.
    bool clean = core_->stop();
    core_->finish();
    return clean;
}

} // namespace obrisk
