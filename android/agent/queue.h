#pragma once

// The input queue between the control thread (only producer) and the input thread (only consumer).
// Consecutive moves of one finger collapse into the latest, so a fast drag cannot fill the queue
// while the phone injects slowly; everything else keeps the order it arrived in. A move collapsed
// away is never injected: push says so, and the control thread answers it as done (the app counts
// every touch it sent among those done before it sends input another way).

#include "wire.h"

#include <deque>
#include <optional>

namespace obrisk::agent::queue {

class InputQueue {
public:
    // True when the message took the place of a queued move of the same finger.
    bool push(wire::Message message);
    std::optional<wire::Message> pop();
    std::size_t size() const { return messages_.size(); }
    bool empty() const { return messages_.empty(); }

private:
    std::deque<wire::Message> messages_;
};

} // namespace obrisk::agent::queue
