#pragma once

// What the control core keeps for lingering leases: how long a closed lease lingers, the owner
// text each held device was opened with (a lease resumes only for the same owner), one timer per
// lingering device with the token that tells a stale timer from the current one, and the resume
// probe tests install. Confined to the core's strand, like the core itself.

#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace obrisk {

class ControlLinger {
public:
    using ResumeProbe = std::function<boost::asio::awaitable<void>()>;

    explicit ControlLinger(Clock::Duration duration) : duration_(duration) { }
    // Ends every timer still running: their tasks end without waiting out the linger.
    ~ControlLinger();
    ControlLinger(const ControlLinger&) = delete;
    ControlLinger& operator=(const ControlLinger&) = delete;

    Clock::Duration duration() const noexcept { return duration_; }
    // Closes after the change use the new duration; running timers keep theirs.
    void setDuration(Clock::Duration duration) noexcept { duration_ = duration; }

    std::optional<std::string> owner(std::string_view device) const;
    // An open without an owner forgets the device's earlier one.
    void setOwner(const std::string& device, std::optional<std::string> owner);
    void forgetOwner(std::string_view device);

    struct Timer {
        std::uint64_t token = 0; // only the newest timer of a device may end its linger
        std::stop_token stop;
    };
    // A new timer for the device, ending the one it had.
    Timer startTimer(const std::string& device);
    void cancelTimer(std::string_view device);

    const ResumeProbe& resumeProbe() const noexcept { return resumeProbe_; }
    void setResumeProbe(ResumeProbe probe) { resumeProbe_ = std::move(probe); }

private:
    Clock::Duration duration_;
    std::map<std::string, std::string, std::less<>> owners_;
    std::map<std::string, std::shared_ptr<std::stop_source>, std::less<>> timers_;
    std::uint64_t nextToken_ = 0;
    ResumeProbe resumeProbe_;
};

} // namespace obrisk
