#pragma once

// The agent pill beside a device's picture: "<agent> controls <device>", the lease's newest call
// and its status, and the "Take Control Back" button. It keeps no state: its host calls
// setInputs again whenever the agent presence changes, and hides it when no agent drives the
// device any more. A new call line cross-fades with the one it replaces.
//
//   auto* pill = new AgentPillView(footer);
//   pill->setInputs(*activity, "iPhone 16", presence->lastAction(row.id, activity->leaseID),
//                   [presence, a = *activity] { presence->stop(a); });

#include "App/Control/AgentPresence.h"
#include "App/Control/Views/AgentCapsule.h"

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace obrisk {

class MotionValue;

class AgentPillView : public AgentCapsule {
public:
    // Longer names and tool lines are cut to one line at this width.
    static constexpr int textWidth = 320;

    explicit AgentPillView(QWidget* parent = nullptr);

    void setInputs(const AgentActivity& activity, const std::string& deviceName,
                   const std::optional<AgentCallRecord>& call, std::function<void()> stop);

    QLabel* titleLabel() const noexcept { return title_; }
    QLabel* callLabel() const noexcept { return call_; }
    QPushButton* takeBackButton() const noexcept { return takeBack_; }
    // The new call line's opacity while it fades in over the old one (1 at rest).
    MotionValue& callFade() const noexcept { return *callFade_; }

private:
    QLabel* title_;
    QLabel* call_;
    MotionValue* callFade_;
    QPushButton* takeBack_;
    std::function<void()> stop_;
};

} // namespace obrisk
