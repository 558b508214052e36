#pragma once

// Preparing a newer simulator runtime's accessibility through the developer tools' UI-automation
// frameworks before its element tree is read: load the two frameworks, get a daemon connection
// provider for the device, open a remote automation session, switch it to automation mode, ask it to
// load accessibility, and invalidate the session, all within at most 5 seconds.
//
//   if (SimAccessibilityBootstrap::required(version)) { ... }      // major version above 26
//   SimAccessibilityBootstrap::run(automation, developerDir, device, version, 5s, clock);  // blocks
//
// Every session the frameworks hand over is invalidated exactly once, also one that arrives after
// the run gave up.

#include "Platform/Simulator/SimAutomation.h"
#include "Runtime/Clock.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

namespace SimAccessibilityBootstrap {

inline constexpr Clock::Duration longest = std::chrono::seconds(5);

// Whether a runtime of this version needs the bootstrap: its major number is above 26. Throws
// ControlError unsupported for an absent version ("The simulator runtime version is unavailable.") or
// one that is not one to three dot-separated runs of ASCII digits with a positive major number
// ("The simulator runtime version is invalid.").
bool required(const std::optional<std::string>& version);

// Runs the bootstrap when the version needs it, blocking the calling thread. Throws ControlError,
// or the frameworks' own errors unchanged.
void run(SimAutomation& automation, const std::string& developerDir, const std::shared_ptr<SimDevice>& device,
         const std::optional<std::string>& version, Clock::Duration within, Clock& clock = Clock::live());

} // namespace SimAccessibilityBootstrap

// What a run knows of the session request's answers, shared with the framework's callback.
class SimAccessibilityBootstrapSession {
public:
    using Session = std::shared_ptr<SimAutomationSession>;

    // Records an answer; gives a session to invalidate (after the lock is released), if any.
    Session complete(Session session, std::exception_ptr error);
    // Ends the run's interest; gives the kept session to invalidate, if not retired yet.
    Session finish();

    // The first answer.
    std::pair<Session, std::exception_ptr> answer() const;

private:
    Session retire(Session session);

    mutable std::mutex lock_;
    bool answered_ = false;
    bool finished_ = false;
    Session session_;
    std::exception_ptr error_;
    // Every session handed out for invalidation, held so that identities stay unique.
    std::vector<Session> retired_;
};

} // namespace obrisk
