#pragma once

// The developer tools' UI-automation frameworks, as the accessibility bootstrap of newer simulator
// runtimes reaches them: two framework binaries loaded from beside the developer directory, a daemon
// connection provider for a simulator device, and a remote automation session that is switched to
// automation mode, asked to load accessibility, and invalidated.
//
// Every entry point is looked up before it is used: a missing class, method or a method of the
// wrong shape reads as "not there", never as a crash. Answers of the session request and of the
// load arrive on threads of the frameworks' choosing.

#include "Platform/Simulator/SimPlatform.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace obrisk {

class SimAutomationSession {
public:
    virtual ~SimAutomationSession() = default;

    // Whether this object answers "invalidate" (taking no arguments); invalidate() does nothing otherwise.
    virtual bool canInvalidate() const = 0;
    virtual void invalidate() = 0;
    // Whether it answers "enableAutomationModeWithError:" and "loadAccessibilityWithTimeout:reply:"
    // with their shapes.
    virtual bool canEnableAndLoad() const = 0;
    // False with or without an error when automation mode could not be turned on.
    virtual bool enableAutomationMode(std::exception_ptr& error) = 0;
    // Calls `reply` later, once or more, with whether accessibility loaded (and an error when not).
    virtual void loadAccessibility(double timeoutSeconds,
                                   std::function<void(bool, std::exception_ptr)> reply) = 0;
};

class SimAutomation {
public:
    using SessionReply = std::function<void(std::shared_ptr<SimAutomationSession>, std::exception_ptr)>;

    virtual ~SimAutomation() = default;

    // Loads a framework binary (immediate binding, global symbols); false when it does not load.
    virtual bool loadLibrary(const std::string& path) = 0;
    // The provider class with its class method "connectionProviderForSimDevice:".
    virtual bool hasConnectionProvider() const = 0;
    // The provider for a simulator device; null when the frameworks give none.
    virtual std::shared_ptr<void> connectionProvider(const std::shared_ptr<SimDevice>& device) = 0;
    // The session class with "requestSessionWithDaemonConnectionProvider:completion:".
    virtual bool hasSessionRequest() const = 0;
    // Whether the session class carries "invalidate" taking no arguments.
    virtual bool sessionsCanInvalidate() const = 0;
    // Returns at once; `reply` is called later (possibly more than once) with a session or an error.
    virtual void requestSession(const std::shared_ptr<void>& provider, SessionReply reply) = 0;
};

} // namespace obrisk
