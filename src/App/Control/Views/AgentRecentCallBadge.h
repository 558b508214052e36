#pragma once

// The recent-action badge in a device's status area: "Agent · Tap" with a green check, or an
// orange warning sign when the call failed, shown until five seconds after the call ended. A new
// call (another id) starts the count again; the same call given again keeps it. Once its time is
// over the badge tells `onExpired`, whose host takes it away with its leaving motion; without one
// it hides itself. Destroying it stops its timer.
//
//   auto* badge = new AgentRecentCallBadge(status);
//   badge->setCall(*presence->lastAction(row.id), "iPhone 16");   // a finished call only

#include "App/Control/AgentCallRecord.h"
#include "App/Control/Views/AgentCapsule.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QTimer;

namespace obrisk {

class AgentRecentCallBadge : public AgentCapsule {
public:
    using Now = std::function<std::chrono::system_clock::time_point()>;

    // `now` reads the wall clock the calls' times come from (default: the system's).
    explicit AgentRecentCallBadge(QWidget* parent = nullptr, Now now = {});

    void setCall(const AgentCallRecord& call, const std::string& deviceName);
    bool isExpired() const noexcept { return expired_; }

    // Called once when the shown call's time is over (not for a call already over when given).
    std::function<void()> onExpired;

    QLabel* textLabel() const noexcept { return text_; }
    QLabel* outcomeLabel() const noexcept { return outcome_; }

private:
    void expire();

    Now now_;
    QLabel* text_;
    QLabel* outcome_;
    QTimer* timer_;
    std::optional<std::string> callID_;
    bool expired_ = false;
};

} // namespace obrisk
