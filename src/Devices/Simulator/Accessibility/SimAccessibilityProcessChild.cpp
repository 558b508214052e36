#include "Devices/Simulator/Accessibility/SimAccessibilityProcessChild.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityReply.h"
#include "Runtime/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk {

namespace {

const char* const simAXPipeFailed = "The simulator accessibility pipe failed.";
const char* const simAXPipeUnconfigured = "The simulator accessibility pipe could not be configured.";
const char* const simAXInputClosed = "The simulator accessibility worker closed its input.";
const char* const simAXNoResponse = "The simulator accessibility worker exited without a response.";
const char* const simAXTooLarge = "The simulator accessibility response is too large.";

bool simAXMakeNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

const char* SimAccessibilityProcessChild::serviceSilent() noexcept {
    return "The simulator's accessibility service didn't answer.";
}

int SimAccessibilityProcessChild::pollMilliseconds(std::int64_t remainingNanoseconds) noexcept {
    double milliseconds = static_cast<double>(remainingNanoseconds) / 1e6 + 1;
    return static_cast<int>(std::min(milliseconds, static_cast<double>(INT_MAX)));
}

SimAccessibilityProcessChild::SimAccessibilityProcessChild(Command command, Clock& clock)
    : command_(std::move(command)), clock_(clock) { }

SimAccessibilityProcessChild::~SimAccessibilityProcessChild() = default;

std::shared_ptr<ChildProcess> SimAccessibilityProcessChild::process() const {
    std::lock_guard lock(mutex_);
    return process_;
}

void SimAccessibilityProcessChild::start() {
    std::shared_ptr<ChildProcess> started;
    try {
        // The worker's input is a stream socket rather than a pipe: writes turn a worker that closed
        // its input into an error of the write, never a signal to the app.
        started = std::make_shared<ChildProcess>(
            ChildProcess::Launch{.executable = command_.executable,
                                 .arguments = command_.arguments,
                                 .input = ChildProcess::Input::writable,
                                 .output = ChildProcess::Output::standardOutputOnly},
            clock_);
    } catch (const std::system_error& error) {
        throw std::system_error(error.code(), "The simulator accessibility worker " + command_.executable +
                                                  " could not start");
    }
    output_ = started->takeOutput();
    {
        std::lock_guard lock(mutex_);
        process_ = started;
    }
    started_ = true;
    if (!simAXMakeNonBlocking(started->inputDescriptor()) || !simAXMakeNonBlocking(output_.get())) {
        throw ControlError::failed(simAXPipeUnconfigured);
    }
}

bool SimAccessibilityProcessChild::isRunning() const {
    std::shared_ptr<ChildProcess> running = process();
    return running && running->isRunning();
}

void SimAccessibilityProcessChild::kill() const {
    if (std::shared_ptr<ChildProcess> running = process()) {
        running->signal(SIGKILL);
    }
}

pid_t SimAccessibilityProcessChild::pid() const {
    std::shared_ptr<ChildProcess> running = process();
    return running ? running->pid() : -1;
}

void SimAccessibilityProcessChild::wait(int fd, short events, Deadline by) {
    while (true) {
        Clock::TimePoint now = clock_.now();
        if (now >= by) {
            throw ControlError::timedOut(serviceSilent());
        }
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, pollMilliseconds((by - now).count()));
        if (ready > 0) {
            return;
        }
        // The clock decides when the time is up, not the poll's own timer: on a virtual clock the
        // poll only paces the wait.
        if (ready < 0 && errno != EINTR) {
            throw ControlError::unavailable(simAXPipeFailed);
        }
    }
}

void SimAccessibilityProcessChild::write(std::string_view bytes, Deadline by) {
    std::shared_ptr<ChildProcess> running = process();
    int input = running ? running->inputDescriptor() : -1;
    if (input < 0) {
        throw ControlError::unavailable(simAXInputClosed);
    }
    std::size_t at = 0;
    while (at < bytes.size()) {
        wait(input, POLLOUT, by);
        ssize_t written = ::send(input, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (written > 0) {
            at += static_cast<std::size_t>(written);
        } else if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        } else {
            throw ControlError::unavailable(simAXInputClosed);
        }
    }
}

std::string SimAccessibilityProcessChild::read(Deadline by) {
    constexpr std::size_t limit = SimAccessibilityReply::maxLineBytes;
    // Reads land in the buffer's free end, at least this much at a time and more as the line grows,
    // so that a reply of a large screen takes a few reads and is never copied from a chunk.
    constexpr std::size_t leastRead = 65536;
    std::size_t scanned = 0;
    while (true) {
        std::size_t feed = buffer_.find('\n', scanned);
        if (feed != std::string::npos) {
            if (feed > limit) {
                throw ControlError::failed(simAXTooLarge);
            }
            std::string line;
            lastLineBytes_ = feed;
            if (feed + 1 == buffer_.size()) {
                // The usual case, nothing after the line: it is handed over as it lies.
                buffer_.pop_back();
                line.swap(buffer_);
            } else {
                line = buffer_.substr(0, feed);
                buffer_.erase(0, feed + 1);
            }
            return line;
        }
        scanned = buffer_.size();
        if (scanned > limit) {
            throw ControlError::failed(simAXTooLarge);
        }
        wait(output_.get(), POLLIN, by);
        // A reply is usually about as long as the one before: room for a little more than that
        // takes it in one read, where reads of the least size took a thousand-element reply in two,
        // the second after another poll and with the buffer grown under what the first had read.
        const std::size_t usual = lastLineBytes_ + lastLineBytes_ / 4 + 1;
        const std::size_t room = std::min(std::max({leastRead, scanned, usual}), limit + 1 - scanned);
        buffer_.resize(scanned + room);
        ssize_t got = ::read(output_.get(), buffer_.data() + scanned, room);
        const int error = errno;
        buffer_.resize(scanned + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        const bool retry = got < 0 && (error == EINTR || error == EAGAIN || error == EWOULDBLOCK);
        if (got == 0 || (got < 0 && !retry)) {
            throw ControlError::unavailable(simAXNoResponse);
        }
    }
}

bool SimAccessibilityProcessChild::stop(Deadline by) {
    std::shared_ptr<ChildProcess> running = process();
    if (!running) {
        return true;
    }
    // A worker whose input ends leaves by itself. Its end is waited for in real time: the clock
    // only says how long there is.
    running->closeInput();
    auto remaining = [this, by] { return std::max(by - clock_.now(), Clock::Duration::zero()); };
    auto ended = [&](Clock::Duration within) {
        return !running->isRunning() || running->exit().waitFor(within, Clock::live()).has_value();
    };
    if (!ended(std::min(remaining() / 3, Clock::Duration(std::chrono::milliseconds(100))))) {
        kill();
        if (!ended(remaining())) {
            return false;
        }
    }
    output_.reset();
    return true;
}

} // namespace obrisk
