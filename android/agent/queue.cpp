#include "queue.h"

namespace obrisk::agent::queue {

namespace {
bool isTouchMove(const wire::Message& m) {
    return m.type == 1 && m.payload.size() == 8 && m.payload[0] == 2;
}
} // namespace

bool InputQueue::push(wire::Message message) {
    if (isTouchMove(message) && !messages_.empty()) {
        auto& last = messages_.back();
        if (isTouchMove(last) && last.payload[1] == message.payload[1]) {
            last = std::move(message);
            return true;
        }
    }
    messages_.push_back(std::move(message));
    return false;
}

std::optional<wire::Message> InputQueue::pop() {
    if (messages_.empty()) {
        return std::nullopt;
    }
    wire::Message m = std::move(messages_.front());
    messages_.pop_front();
    return m;
}

} // namespace obrisk::agent::queue
