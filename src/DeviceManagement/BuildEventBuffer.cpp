#include "DeviceManagement/BuildEventBuffer.h"

#include "DeviceManagement/TextRules.h"
#include "Runtime/Await.h"
#include "Runtime/Cancellation.h"

#include <algorithm>
#include <utility>

namespace obrisk {

namespace buildEventBufferDetail {

// What wakes a waiting consumer: an event, the end, or an error (the run's, or Cancelled).
struct Wake {
    std::optional<BuildEvent> event;
    std::exception_ptr error;
};

} // namespace buildEventBufferDetail

struct BuildEventBuffer::State {
    std::mutex mutex;
    std::deque<BuildEvent> queue;
    bool finished = false;
    bool stopped = false;
    std::exception_ptr error;
    std::size_t dropped = 0;
    bool waiting = false; // the consumer waits on `wake`
    Resolver<buildEventBufferDetail::Wake> wake;
    std::function<void()> onTerminate;

    // Takes the termination action, to run outside the lock, the first time only.
    std::function<void()> takeTermination() { return std::exchange(onTerminate, nullptr); }

    // Under the lock: what a consumer gets at once, when there is something.
    std::optional<buildEventBufferDetail::Wake> answerNow() {
        if (!queue.empty()) {
            BuildEvent event = std::move(queue.front());
            queue.pop_front();
            return buildEventBufferDetail::Wake{std::move(event), nullptr};
        }
        if (stopped) {
            return buildEventBufferDetail::Wake{std::nullopt, std::make_exception_ptr(Cancelled())};
        }
        if (finished) {
            return buildEventBufferDetail::Wake{std::nullopt, error};
        }
        return std::nullopt;
    }
};

BuildEventBuffer::BuildEventBuffer(std::function<void()> onTerminate) : state_(std::make_shared<State>()) {
    state_->onTerminate = std::move(onTerminate);
}

BuildEventBuffer::~BuildEventBuffer() {
    stop();
}

void BuildEventBuffer::yield(BuildEvent event) {
    Resolver<buildEventBufferDetail::Wake> wake;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->finished || state_->stopped) {
            return;
        }
        if (state_->waiting) {
            state_->waiting = false;
            wake = std::move(state_->wake);
        } else {
            auto& queue = state_->queue;
            if (queue.size() >= capacity) {
                auto oldestLine = std::find_if(queue.begin(), queue.end(), [](const BuildEvent& waiting) {
                    return std::holds_alternative<BuildLogLine>(waiting);
                });
                queue.erase(oldestLine != queue.end() ? oldestLine : queue.begin());
                ++state_->dropped;
            }
            queue.push_back(std::move(event));
            return;
        }
    }
    wake(buildEventBufferDetail::Wake{std::move(event), nullptr});
}

void BuildEventBuffer::yieldLine(std::string_view line) {
    // A line of at most that many bytes has at most that many characters: only longer ones are
    // segmented, which a flood of build output would otherwise pay for on every line.
    yield(BuildLogLine{line.size() <= maxLineCharacters ? std::string(line)
                                                        : firstGraphemes(line, maxLineCharacters)});
}

void BuildEventBuffer::finish(std::exception_ptr error) {
    Resolver<buildEventBufferDetail::Wake> wake;
    std::function<void()> terminate;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->finished || state_->stopped) {
            return;
        }
        state_->finished = true;
        state_->error = error;
        terminate = state_->takeTermination();
        if (state_->waiting) {
            state_->waiting = false;
            wake = std::move(state_->wake);
        }
    }
    if (wake) {
        wake(buildEventBufferDetail::Wake{std::nullopt, error});
    }
    if (terminate) {
        terminate();
    }
}

void BuildEventBuffer::stop() {
    Resolver<buildEventBufferDetail::Wake> wake;
    std::function<void()> terminate;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        state_->queue.clear();
        terminate = state_->takeTermination();
        if (state_->waiting) {
            state_->waiting = false;
            wake = std::move(state_->wake);
        }
    }
    if (wake) {
        wake(buildEventBufferDetail::Wake{std::nullopt, std::make_exception_ptr(Cancelled())});
    }
    if (terminate) {
        terminate();
    }
}

boost::asio::awaitable<std::optional<BuildEvent>> BuildEventBuffer::next(std::stop_token stop) {
    using buildEventBufferDetail::Wake;
    if (stop.stop_requested()) {
        this->stop();
        throw Cancelled();
    }
    std::optional<Wake> woken;
    {
        std::lock_guard lock(state_->mutex);
        woken = state_->answerNow();
    }
    if (!woken) {
        auto state = state_;
        std::stop_callback onStop(stop, [this] { this->stop(); });
        woken = co_await awaitCallback<Wake>([state](Resolver<Wake> resume) {
            std::unique_lock lock(state->mutex);
            if (auto now = state->answerNow()) {
                lock.unlock();
                resume(std::move(*now));
                return;
            }
            state->waiting = true;
            state->wake = std::move(resume);
        });
    }
    if (woken->error) {
        std::rethrow_exception(woken->error);
    }
    co_return std::move(woken->event);
}

std::size_t BuildEventBuffer::droppedLines() const {
    std::lock_guard lock(state_->mutex);
    return state_->dropped;
}

} // namespace obrisk
