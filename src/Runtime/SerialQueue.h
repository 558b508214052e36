#pragma once

// A serial queue on a thread of its own, for work that blocks (socket writers, child process
// pumps): jobs run one at a time, in the order they were posted.
//
//   SerialQueue writes("control.write");
//   writes.post([self = shared_from_this()] { self->sendNext(); });
//   writes.sync([&] { ::close(fd); });          // behind everything queued; never from a job
//
// Its lifetime is safe when its last owner lets go from inside a queued job: a job that drops
// the last reference to the object holding the queue (in its body, or when its captures are
// destroyed after it ran) ends the queue there, and the jobs still queued behind it are dropped
// unrun (they may refer to that object). A queue destroyed on any other thread first runs every
// job already queued, then joins its thread. A job is never destroyed under the queue's lock, so
// whatever its captures release may use the queue.
//
// The caller may also take the queue's turn itself, to do a short job at once on its own thread
// while nothing is queued or running (a reply written without a hand-over):
//
//   if (queue.enterIfIdle()) { ...; queue.leave(rest); }   // `rest` runs next on the queue
//
// Light header.

#include <functional>
#include <memory>
#include <string>

namespace obrisk {

class SerialQueue {
public:
    using Job = std::function<void()>;

    // `name` names the thread (at most 15 bytes are kept).
    explicit SerialQueue(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(Job job);

    // Runs `job` behind everything queued or running so far and waits for it. Never call it from
    // one of this queue's jobs.
    void sync(Job job);

    // Takes the queue's turn for the caller when nothing is queued or running; the caller must
    // then leave().
    bool enterIfIdle();
    // Gives the turn back; `rest`, when given, runs next on the queue's thread, before anything
    // queued meanwhile.
    void leave(Job rest = {});

    // True on the queue's own thread.
    bool isCurrent() const noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
