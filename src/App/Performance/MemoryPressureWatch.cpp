#include "App/Performance/MemoryPressureWatch.h"

#include "Runtime/Log.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Worker.h"

#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace obrisk {

namespace memorypressure_detail {

// One trigger on the pressure file: its own descriptor, as the kernel keeps one trigger per open.
OwnedDescriptor trigger(const std::filesystem::path& file, const char* rule) {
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

struct MemoryPressureWatch::Impl {
    OwnedDescriptor warning;
    OwnedDescriptor critical;
    OwnedDescriptor wake;
    Executor executor;
    Handler onEvent;
    Worker worker;

    void run() {
        MemoryPressure last = MemoryPressure::normal;
        for (;;) {
            pollfd waits[] = {
                {warning.get(), POLLPRI, 0}, {critical.get(), POLLPRI, 0}, {wake.get(), POLLIN, 0}};
            int timeout = last == MemoryPressure::normal
                              ? -1
                              : static_cast<int>(std::chrono::milliseconds(quietSpell).count());
            int ready = ::poll(waits, 3, timeout);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0 || waits[2].revents != 0) {
                return;
            }
            // A trigger answers only POLLPRI; anything else means it is gone (or the file was never
            // a pressure file), and the watch ends rather than spin.
            if (((waits[0].revents | waits[1].revents) & ~POLLPRI) != 0) {
                logMessage(LogLevel::notice, "memory", "Memory pressure watch ended");
                return;
            }
            std::optional<MemoryPressure> level =
                event((waits[0].revents & POLLPRI) != 0, (waits[1].revents & POLLPRI) != 0, last);
            if (!level) {
                continue;
            }
            last = *level;
            boost::asio::post(executor, [onEvent = onEvent, level = *level] { onEvent(level); });
        }
    }
};

std::optional<MemoryPressure> MemoryPressureWatch::event(bool warningFired, bool criticalFired,
                                                         MemoryPressure last) {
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
    impl->executor = std::move(executor);
    impl->onEvent = std::move(onEvent);
    impl->worker = Worker("memory.watch", [impl = impl.get()] { impl->run(); });
    return std::unique_ptr<MemoryPressureWatch>(new MemoryPressureWatch(std::move(impl)));
}

MemoryPressureWatch::MemoryPressureWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { }

MemoryPressureWatch::~MemoryPressureWatch() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(impl_->wake.get(), &one, sizeof one);
    impl_->worker.join();
}

} // namespace obrisk
