#pragma once

// The two-phase end of something on a device: a step that may run only once (tell the agent to
// shut down, close its sockets, end its process) and a step repeated until it succeeds (check
// that its forwards and folders are gone). Shared by everyone who may ask for that teardown.
//
//   CleanupAttempt teardown;
//   std::optional<std::string> failure = co_await teardown.run(finishLocal, removeTraces);
//
// The one-time step runs at most once and its outcome is kept: a failure from it is final. Each
// new run after an unconfirmed one repeats only the repeatable step; calls that arrive while a
// run is in flight share it; once confirmed, every call answers nothing at once. Both steps run
// detached from the caller on its executor, so a caller that is cancelled cuts nothing short.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class CleanupAttempt {
public:
    // Nothing when the step is confirmed, else the sentence for the person.
    using Failure = std::optional<std::string>;
    using Step = std::function<boost::asio::awaitable<Failure>()>;

    CleanupAttempt();
    CleanupAttempt(const CleanupAttempt&) = delete;
    CleanupAttempt& operator=(const CleanupAttempt&) = delete;

    // Never throws: a step that throws counts as a failure with its error's text.
    boost::asio::awaitable<Failure> run(Step prepare, Step confirm);

    bool isConfirmed() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
