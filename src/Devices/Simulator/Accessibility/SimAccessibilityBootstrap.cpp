#include "Devices/Simulator/Accessibility/SimAccessibilityBootstrap.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <stop_token>

namespace obrisk {

namespace {

const char* const simAXBootstrapLate =
    "The simulator accessibility bootstrap did not finish within its deadline.";
const char* const simAXBootstrapAPI = "The Xcode accessibility bootstrap API is unavailable.";

// A count of signals that a blocked thread waits on, for at most a time measured on `clock`.
class SimAXBootstrapSignal {
public:
    void signal() {
        {
            std::lock_guard lock(state_->mutex);
            ++state_->count;
        }
        state_->changed.notify_all();
    }

    // True when a signal came within `within`.
    bool wait(Clock& clock, Clock::Duration within) {
        auto state = state_;
        auto timedOut = std::make_shared<bool>(false);
        std::stop_source timerStop;
        clock.sleepAsync(within, timerStop.get_token(), [state, timedOut](bool elapsed) {
            if (!elapsed) {
                return;
            }
            {
                std::lock_guard lock(state->mutex);
                *timedOut = true;
            }
            state->changed.notify_all();
        });
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return state->count > 0 || *timedOut; });
        bool signalled = state->count > 0;
        if (signalled) {
            --state->count;
        }
        lock.unlock();
        timerStop.request_stop();
        return signalled;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct SimAXBootstrapBudget {
    Clock& clock;
    Clock::TimePoint deadline;

    Clock::Duration remaining() const { return deadline - clock.now(); }
    void needTime() const {
        if (remaining() <= Clock::Duration::zero()) {
            throw ControlError::timedOut(simAXBootstrapLate);
        }
    }
    void wait(SimAXBootstrapSignal& signal) const {
        needTime();
        if (!signal.wait(clock, remaining())) {
            throw ControlError::timedOut(simAXBootstrapLate);
        }
        needTime();
    }
};

} // namespace

bool SimAccessibilityBootstrap::required(const std::optional<std::string>& version) {
    if (!version) {
        throw ControlError::unsupported("The simulator runtime version is unavailable.");
    }
    const ControlError invalid = ControlError::unsupported("The simulator runtime version is invalid.");
    std::vector<std::string_view> parts;
    std::string_view rest = *version;
    while (true) {
        std::size_t dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    if (parts.size() > 3) {
        throw invalid;
    }
    for (std::string_view part : parts) {
        if (part.empty() ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            throw invalid;
        }
    }
    std::int64_t major = 0;
    auto [end, error] = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), major);
    if (error != std::errc() || end != parts[0].data() + parts[0].size() || major <= 0) {
        throw invalid;
    }
    return major > 26;
}

SimAccessibilityBootstrapSession::Session SimAccessibilityBootstrapSession::retire(Session session) {
    if (std::find(retired_.begin(), retired_.end(), session) != retired_.end()) {
        return nullptr;
    }
    retired_.push_back(session);
    return session;
}

SimAccessibilityBootstrapSession::Session
SimAccessibilityBootstrapSession::complete(Session session, std::exception_ptr error) {
    std::lock_guard lock(lock_);
    if (!finished_ && !answered_) {
        answered_ = true;
        session_ = std::move(session);
        error_ = std::move(error);
        return nullptr;
    }
    if (!session || (!finished_ && session == session_)) {
        return nullptr;
    }
    return retire(std::move(session));
}

SimAccessibilityBootstrapSession::Session SimAccessibilityBootstrapSession::finish() {
    std::lock_guard lock(lock_);
    finished_ = true;
    Session kept = std::move(session_);
    session_.reset();
    return kept ? retire(std::move(kept)) : nullptr;
}

std::pair<SimAccessibilityBootstrapSession::Session, std::exception_ptr>
SimAccessibilityBootstrapSession::answer() const {
    std::lock_guard lock(lock_);
    return {session_, error_};
}

void SimAccessibilityBootstrap::run(SimAutomation& automation, const std::string& developerDir,
                                    const std::shared_ptr<SimDevice>& device,
                                    const std::optional<std::string>& version, Clock::Duration within,
                                    Clock& clock) {
    if (!required(version)) {
        return;
    }
    const SimAXBootstrapBudget budget{clock,
                                      clock.now() + std::clamp(within, Clock::Duration::zero(), longest)};
    for (const char* name : {"XCTDaemonControl", "XCUIAutomation"}) {
        budget.needTime();
        std::string path = developerDir + "/../SharedFrameworks/" + name + ".framework/" + name;
        if (!automation.loadLibrary(path)) {
            throw ControlError::unsupported(std::string("The Xcode ") + name +
                                            " framework could not be loaded.");
        }
    }
    if (!automation.hasConnectionProvider()) {
        throw ControlError::unsupported(simAXBootstrapAPI);
    }
    budget.needTime();
    std::shared_ptr<void> provider = automation.connectionProvider(device);
    if (!provider) {
        throw ControlError::unsupported(
            "The simulator accessibility daemon connection provider is unavailable.");
    }
    if (!automation.hasSessionRequest()) {
        throw ControlError::unsupported(simAXBootstrapAPI);
    }
    if (!automation.sessionsCanInvalidate()) {
        throw ControlError::unsupported("The simulator automation session cannot be invalidated.");
    }

    auto bookkeeping = std::make_shared<SimAccessibilityBootstrapSession>();
    SimAXBootstrapSignal answered;
    SimAutomation::SessionReply completion = [bookkeeping,
                                              answered](std::shared_ptr<SimAutomationSession> session,
                                                        std::exception_ptr error) mutable {
        if (auto stale = bookkeeping->complete(std::move(session), std::move(error))) {
            stale->invalidate();
        }
        answered.signal();
    };
    // Every way out of the run ends its interest in the session, which invalidates the one it kept.
    struct Finish {
        std::shared_ptr<SimAccessibilityBootstrapSession> bookkeeping;
        ~Finish() {
            if (auto kept = bookkeeping->finish()) {
                kept->invalidate();
            }
        }
    } finish{bookkeeping};

    budget.needTime();
    automation.requestSession(provider, std::move(completion));
    budget.wait(answered);
    auto [session, error] = bookkeeping->answer();
    if (error) {
        std::rethrow_exception(error);
    }
    if (!session) {
        throw ControlError::unsupported("The simulator did not create an accessibility automation session.");
    }
    if (!session->canEnableAndLoad()) {
        throw ControlError::unsupported("The Xcode accessibility session API is unavailable.");
    }
    budget.needTime();
    std::exception_ptr enableError;
    if (!session->enableAutomationMode(enableError)) {
        if (enableError) {
            std::rethrow_exception(enableError);
        }
        throw ControlError::unsupported("The simulator did not enable accessibility automation mode.");
    }

    struct LoadCell {
        std::mutex mutex;
        bool loaded = false;
        std::exception_ptr error;
    };
    auto cell = std::make_shared<LoadCell>();
    SimAXBootstrapSignal loaded;
    budget.needTime();
    double seconds = std::chrono::duration<double>(budget.remaining()).count();
    session->loadAccessibility(seconds, [cell, loaded](bool ok, std::exception_ptr failure) mutable {
        {
            std::lock_guard lock(cell->mutex);
            cell->loaded = ok;
            cell->error = std::move(failure);
        }
        loaded.signal();
    });
    budget.wait(loaded);
    bool ok = false;
    std::exception_ptr failure;
    {
        std::lock_guard lock(cell->mutex);
        ok = cell->loaded;
        failure = cell->error;
    }
    if (ok) {
        return;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    throw ControlError::unsupported("The simulator did not load accessibility.");
}

} // namespace obrisk
