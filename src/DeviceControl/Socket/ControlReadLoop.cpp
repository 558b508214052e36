#include "DeviceControl/Socket/ControlReadLoop.h"

#include "Runtime/BlockingCheck.h"
#include "Runtime/Log.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace obrisk {

namespace {

const Logger readLog("control");

int madeOrThrown(int descriptor, const char* what) {
    if (descriptor < 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
    return descriptor;
}

} // namespace

ControlReadLoop::ControlReadLoop() {
    epoll_ = madeOrThrown(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        int failure = errno;
        ::close(epoll_);
        throw std::system_error(failure, std::generic_category(), "eventfd");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr; // the wake-up
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    thread_ = Worker("control.read", [this] { run(); });
}

ControlReadLoop::~ControlReadLoop() {
    stop();
    ::close(wake_);
    ::close(epoll_);
}

bool ControlReadLoop::watch(int descriptor, std::shared_ptr<Reader> reader) {
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(lock_);
    if (stopped_) {
        return false;
    }
    Reader* key = reader.get();
    watched_.emplace(key, Watched{descriptor, std::move(reader)});
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.ptr = key;
    // Bytes that came before this point raise the first edge all the same: they are ready now.
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &event) != 0) {
        watched_.erase(key);
        return false;
    }
    return true;
}

Executor ControlReadLoop::startingHere(Executor rest) const {
    return home_.startingHere(std::move(rest));
}

void ControlReadLoop::drop(Reader* reader) {
    std::shared_ptr<Reader> held;
    {
        std::lock_guard lock(lock_);
        auto found = watched_.find(reader);
        if (found == watched_.end()) {
            return;
        }
        // Taken out of the set before its descriptor may close: a closed number can be reused at once.
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, found->second.descriptor, nullptr);
        held = std::move(found->second.reader);
        watched_.erase(found);
    }
    held->ended();
}

void ControlReadLoop::run() {
    home_.enter();
    // Calls start here in place: nothing may block this thread, as on an executor's.
    BlockingCheck::Forbidden here("a control reading thread");
    std::vector<char> scratch(scratchSize);
    std::array<epoll_event, 64> events;
    for (;;) {
        int ready = ::epoll_wait(epoll_, events.data(), int(events.size()), -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break; // cannot happen with a valid instance; the readers are ended by stop()
        }
        for (int i = 0; i < ready; ++i) {
            const epoll_event& event = events[std::size_t(i)];
            auto* reader = static_cast<Reader*>(event.data.ptr);
            if (!reader) {
                return; // stop()
            }
            bool hungUp = event.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
            bool reading = false;
            try {
                reading = reader->readable(scratch, hungUp);
            } catch (const std::exception& failure) {
                // Out of memory, say: that client goes, the others are read on.
                readLog.error("reading a control client failed: {}", failure.what());
            }
            if (!reading) {
                drop(reader);
            }
        }
        // The ends of calls that answered in place, deferred to this thread.
        try {
            home_.runDeferred();
        } catch (const std::exception& failure) {
            readLog.error("the end of a control call failed: {}", failure.what());
        }
    }
}

void ControlReadLoop::stop() {
    {
        std::lock_guard lock(lock_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    thread_.join();
    // The loop has gone: what it still watched ends here.
    std::unordered_map<Reader*, Watched> left;
    {
        std::lock_guard lock(lock_);
        left.swap(watched_);
    }
    for (auto& [key, watched] : left) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, watched.descriptor, nullptr);
        watched.reader->ended();
    }
}

} // namespace obrisk
