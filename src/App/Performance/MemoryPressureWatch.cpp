/*
 * Turns the kernel's pressure triggers into level events. The start function arms two triggers and
 * an eventfd, then hands them to a worker thread that polls all three. Each return from poll goes
 * through counted, which drops wakes without enough stall behind them, and then usually through
 * event, which chooses the level to post to the executor. The last level and the samples are
 * locals of the thread's loop, so they need no lock. Destruction signals the eventfd and joins the
 * thread before the shared state goes.
 */
#include "App/Performance/MemoryPressureWatch.h"

#include "Runtime/Log.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Worker.h"

#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace obrisk {

namespace memorypressure_detail {

// One trigger on the pressure file: its own descriptor, as the kernel keeps one trigger per open.
OwnedDescriptor trigger(const std::filesystem::path& file, const char* rule) {
    // The trigger lasts only as long as this descriptor is open, so it is returned to be kept for
    // the whole watch. Writing the rule and polling for it both go through it.
    OwnedDescriptor descriptor(::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!descriptor) {
        return {};
    }
    // The kernel reads the rule with its terminating zero.
    if (::write(descriptor.get(), rule, std::strlen(rule) + 1) < 0) {
        return {};
    }
    return descriptor;
}

} // namespace memorypressure_detail

// What the worker thread uses. Everything else is set before the worker starts and is not
// reassigned afterwards.
struct MemoryPressureWatch::Impl {
    OwnedDescriptor warning;
    OwnedDescriptor critical;
    OwnedDescriptor wake;
    Executor executor;
    Handler onEvent;
    Worker worker;

    std::filesystem::path file;

    // The file's totals now; nothing when they cannot be read, and then the triggers are trusted.
    std::optional<StallSample> sample() const {
        // Opened afresh each time, so the read starts at the beginning of the current totals and
        // leaves the trigger descriptors alone.
        std::ifstream in(file);
        if (!in) {
            return std::nullopt;
        }
        std::stringstream text;
        text << in.rdbuf();
        return parse(text.str(), std::chrono::steady_clock::now());
    }

    void run() {
        using std::chrono::steady_clock;
        MemoryPressure last = MemoryPressure::normal;
        steady_clock::time_point lastFired = steady_clock::now();
        std::deque<StallSample> samples;
        // A baseline taken before the first poll, so that an early wake already has something to
        // be measured against.
        if (auto first = sample()) {
            samples.push_back(*first);
        }
        for (;;) {
            pollfd waits[] = {
                {warning.get(), POLLPRI, 0}, {critical.get(), POLLPRI, 0}, {wake.get(), POLLIN, 0}};
            // A quiet spell is both how long a reported level lasts and how often the totals are
            // sampled, so that a wake is never measured against an old reading.
            steady_clock::time_point due =
                last == MemoryPressure::normal ? steady_clock::now() + quietSpell : lastFired + quietSpell;
            auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(due - steady_clock::now());
            // A negative timeout would make poll wait without end, so a moment already past
            // becomes zero.
            int ready = ::poll(waits, 3, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            // The eventfd is looked at before the triggers, so a watch being dropped posts nothing
            // more from this pass.
            if (ready < 0 || waits[2].revents != 0) {
                return;
            }
            // A trigger answers only POLLPRI; anything else means it is gone (or the file was never
            // a pressure file), and the watch ends rather than spin.
            if (((waits[0].revents | waits[1].revents) & ~POLLPRI) != 0) {
                logMessage(LogLevel::notice, "memory", "Memory pressure watch ended");
                return;
            }
            const steady_clock::time_point now = steady_clock::now();
            // The totals are sampled after a timeout as well as after a wake, which keeps the base
            // sample recent.
            auto [warningFired, criticalFired] = counted(
                {(waits[0].revents & POLLPRI) != 0, (waits[1].revents & POLLPRI) != 0}, samples, sample());
            if (warningFired || criticalFired) {
                lastFired = now;
            } else if (now - lastFired < quietSpell) {
                continue;
            }
            std::optional<MemoryPressure> level = event(warningFired, criticalFired, last);
            if (!level) {
                continue;
            }
            last = *level;
            // The task holds its own copy of the handler and touches nothing of the watch, so it
            // can still run after the watch is gone. What the handler refers to must live that
            // long too.
            boost::asio::post(executor, [onEvent = onEvent, level = *level] { onEvent(level); });
        }
    }
};

std::optional<MemoryPressureWatch::StallSample>
MemoryPressureWatch::parse(const std::string& text, std::chrono::steady_clock::time_point at) {
    // "some avg10=0.00 avg60=0.00 avg300=0.00 total=1627335\nfull avg10=… total=708953\n"
    auto total = [&text](std::string_view kind) -> std::optional<std::chrono::microseconds> {
        // The kind counts only at the start of a line. For a later line the position found is that
        // of the newline before it, which is why the search for the line's end begins one
        // character further on.
        std::size_t line = text.starts_with(kind) ? 0 : text.find("\n" + std::string(kind));
        if (line == std::string::npos) {
            return std::nullopt;
        }
        std::size_t end = text.find('\n', line + 1);
        std::size_t at = text.find("total=", line);
        // A total found beyond the line's end belongs to the next line and must not be taken for
        // this one.
        if (at == std::string::npos || (end != std::string::npos && at > end)) {
            return std::nullopt;
        }
        std::int64_t value = 0;
        const char* first = text.data() + at + 6;
        auto [stop, error] = std::from_chars(first, text.data() + text.size(), value);
        if (error != std::errc() || stop == first) {
            return std::nullopt;
        }
        return std::chrono::microseconds(value);
    };
    std::optional<std::chrono::microseconds> some = total("some ");
    std::optional<std::chrono::microseconds> full = total("full ");
    if (!some || !full) {
        return std::nullopt;
    }
    return StallSample{at, *some, *full};
}

MemoryPressureWatch::Wake MemoryPressureWatch::counted(Wake woke, std::deque<StallSample>& samples,
                                                       std::optional<StallSample> current) {
    if (!current) {
        return woke;
    }
    if (!samples.empty()) {
        // The base is chosen before the new reading is added, so a reading is never compared with
        // itself. If "some" grew by 350000 µs and "full" by 50000 µs, a warning wake counts and a
        // critical one does not.
        StallSample base = baseFor(samples, current->at);
        woke.warning = woke.warning && current->some - base.some >= warningStall;
        woke.critical = woke.critical && current->full - base.full >= criticalStall;
    }
    samples.push_back(*current);
    return woke;
}

MemoryPressureWatch::StallSample MemoryPressureWatch::baseFor(std::deque<StallSample>& samples,
                                                              std::chrono::steady_clock::time_point now) {
    // Keep only the newest sample at least a window old, and everything after it.
    while (samples.size() > 1 && samples[1].at <= now - window) {
        samples.pop_front();
    }
    return samples.front();
}

std::optional<MemoryPressure> MemoryPressureWatch::event(bool warningFired, bool criticalFired,
                                                         MemoryPressure last) {
    // Both triggers can fire in one wake, so the stronger is asked first. A warning after a
    // critical lowers the level, and a repeated level is reported again.
    if (criticalFired) {
        return MemoryPressure::critical;
    }
    if (warningFired) {
        return MemoryPressure::warning;
    }
    if (last != MemoryPressure::normal) {
        return MemoryPressure::normal;
    }
    return std::nullopt;
}

std::unique_ptr<MemoryPressureWatch> MemoryPressureWatch::start(Executor executor, Handler onEvent,
                                                                const std::filesystem::path& file) {
    auto impl = std::make_unique<Impl>();
    impl->warning = memorypressure_detail::trigger(file, warningTrigger);
    impl->critical = memorypressure_detail::trigger(file, criticalTrigger);
    impl->wake = OwnedDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!impl->warning || !impl->critical || !impl->wake) {
        return nullptr;
    }
    impl->file = file;
    impl->executor = std::move(executor);
    impl->onEvent = std::move(onEvent);
    // Started last, when all the loop reads is in place. The plain pointer stays good because
    // moving the unique_ptr does not move the Impl.
    impl->worker = Worker("memory.watch", [impl = impl.get()] { impl->run(); });
    return std::unique_ptr<MemoryPressureWatch>(new MemoryPressureWatch(std::move(impl)));
}

MemoryPressureWatch::MemoryPressureWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { }

MemoryPressureWatch::~MemoryPressureWatch() {
    // An eventfd takes an eight-byte integer, and a value above zero makes it readable, which ends
    // the poll. The write must come before the join, or the join would wait on a thread that
    // nobody has told to stop.
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(impl_->wake.get(), &one, sizeof one);
    impl_->worker.join();
}

} // namespace obrisk
