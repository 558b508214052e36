#pragma once

// The state-changing calls under way and whether Disconnect All is running. Disconnect All refuses
// new state-changing calls, waits for those already running, and every step that could hand out a
// device checks again after each wait. Confined to the control core's strand, like the core itself.

#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <vector>

namespace obrisk {

class ControlTransitions {
public:
    // One call from its start to its end; a call that changes nothing counts for nothing.
    class Transition {
    public:
        Transition(const Transition&) = delete;
        Transition& operator=(const Transition&) = delete;
        ~Transition();

    private:
        friend class ControlTransitions;
        explicit Transition(ControlTransitions* counted) : counted_(counted) { }
        ControlTransitions* counted_;
    };

    // Counts a state-changing call until the answer is dropped; fails while Disconnect All runs.
    Transition enter(bool changing);
    // Returns once no state-changing call runs.
    boost::asio::awaitable<void> settled();

    bool disconnecting() const noexcept { return disconnecting_; }
    // Fails unavailable "Device connections are being disconnected." while Disconnect All runs.
    void refuseWhileDisconnecting() const;
    // False when Disconnect All already runs.
    bool beginDisconnect();
    void endDisconnect() noexcept { disconnecting_ = false; }

private:
    void left();

    std::int64_t running_ = 0;
    std::vector<OneShot<>> changes_;
    bool disconnecting_ = false;
};

} // namespace obrisk
