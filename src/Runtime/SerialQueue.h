#pragma once

// The one serial queue, for work that must stay ordered and may block (socket writers, the
// simulator's frame and input state, accessibility pipe waits): jobs run one at a time, in the order
// they were posted, on the queue's own thread; timed jobs wait on the injected clock, so every time
// rule of their users runs in virtual time in tests.
//
//   SerialQueue writes("control.write");
//   writes.post([self = shared_from_this()] { self->sendNext(); });
//   writes.after(100ms, [self] { self->flush(); });   // queued once 100 ms passed on the clock
//   int n = writes.sync([&] { return count; });       // behind everything queued; inline on the queue
//
// Its lifetime is safe when its last owner lets go from inside a queued job: a job that drops
// the last reference to the object holding the queue (in its body, or when its captures are
// destroyed after it ran) ends the queue there, and the jobs still queued behind it are dropped
// unrun (they may refer to that object). A queue destroyed on any other thread first runs every
// job already queued, then joins its thread. Timed jobs not yet due are dropped either way: their
// wake-up lands nowhere. A job is never destroyed under the queue's lock, so whatever its captures
// release may use the queue.
//
// The caller may also take the queue's turn itself, to do a short job at once on its own thread
// while nothing is queued or running (a reply written without a hand-over):
//
//   if (queue.enterIfIdle()) { ...; queue.leave(rest); }   // `rest` runs next on the queue
//
// Light header.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace obrisk {

class Clock;

class SerialQueue {
public:
    using Job = std::function<void()>;

    // `name` names the thread (at most 15 bytes are kept). Timed jobs use the live clock, or `clock`.
    explicit SerialQueue(std::string name);
    SerialQueue(std::string name, Clock& clock);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const noexcept;
    Clock& clock() const noexcept;

    void post(Job job);
    // Queues `job` once `delay` has passed on the clock; dropped when the queue goes first.
    void after(std::chrono::nanoseconds delay, Job job);

    // Runs `work` behind everything queued or running so far and waits for it; inline when called
    // on the queue itself. Its value and its exception reach the caller. Throws std::logic_error
    // when the queue is ending. Never on an executor's thread (BlockingCheck): a coroutine awaits
    // queued work through offloadTo (Offload.h).
    template <class F>
    auto sync(F&& work) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            syncVoid(std::function<void()>(std::ref(work)));
        } else {
            std::optional<R> result;
            syncVoid([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

    // Takes the queue's turn for the caller when nothing is queued or running; the caller must
    // then leave().
    bool enterIfIdle();
    // Gives the turn back; `rest`, when given, runs next on the queue's thread, before anything
    // queued meanwhile.
    void leave(Job rest = {});

    // True on the queue's own thread.
    bool isCurrent() const noexcept;

private:
    void syncVoid(const std::function<void()>& work);

    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
