#pragma once

// The input queue between the control thread (only producer) and the input thread (only consumer).
// Consecutive moves of one finger collapse into the latest, so a fast drag cannot fill the queue
// while the phone injects slowly; everything else keeps the order it arrived in.

#include "wire.h"

#include <deque>
#include <optional>

namespace obrisk::agent::queue {

class InputQueue {
public:
    void push(wire::Message message);
    std::optional<wire::Message> pop();
    std::size_t size() const { return messages_.size(); }
    bool empty() const { return messages_.empty(); }

private:
    std::deque<wire::Message> messages_;
};

} // namespace obrisk::agent::queue
