#pragma once

// Where one bridge stream stands across its generations: the link chosen by the last link event,
// whether a fresh picture of the newest generation has come (input flows only then), and whether
// the stream is over. Each accepted event opens a new generation; a reconnecting event keeps the
// previous link's name on show until the next link event.

#include "Devices/iPhone/Bridge/IPhoneBridgeWire.h"

#include <cstdint>
#include <optional>
#include <string>

namespace obrisk {

class IPhoneReconnectPolicy {
public:
    // Ignored once ended, and for a generation not above the current one.
    void receive(const IPhoneBridgeWire::FrameEvent& event);
    // Whether a picture of `generation` makes the stream ready now.
    bool frameArrived(std::uint64_t generation);
    void end();

    std::uint64_t generation() const { return generation_; }
    bool ready() const { return ready_; }
    bool ended() const { return ended_; }
    // "USB" or "Wi-Fi" for the selected link; none before the first link event.
    std::optional<std::string> linkName() const;
    bool isReconnecting() const { return !ready_ && !ended_ && selected_.has_value(); }

private:
    std::uint64_t generation_ = 0;
    bool ready_ = false;
    bool ended_ = false;
    std::optional<std::string> selected_;
    bool awaitingLink_ = true;
};

} // namespace obrisk
