#include "Devices/Android/Link/CleanupAttempt.h"

#include "Runtime/OneShot.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <mutex>

namespace obrisk {

struct CleanupAttempt::State {
    mutable std::mutex mutex;
    std::optional<OneShot<Failure>> preparation; // once set, never replaced
    std::optional<OneShot<Failure>> confirmation; // the pass in flight
    bool confirmed = false;
};

namespace {

boost::asio::awaitable<CleanupAttempt::Failure> runCleanupStep(CleanupAttempt::Step step) {
    try {
        co_return co_await step();
    } catch (const std::exception& error) {
        co_return std::string(error.what());
    } catch (...) {
        co_return std::string("The cleanup failed.");
    }
}

} // namespace

CleanupAttempt::CleanupAttempt() : state_(std::make_shared<State>()) { }

bool CleanupAttempt::isConfirmed() const {
    std::lock_guard lock(state_->mutex);
    return state_->confirmed;
}

boost::asio::awaitable<CleanupAttempt::Failure> CleanupAttempt::run(Step prepare, Step confirm) {
    auto executor = co_await boost::asio::this_coro::executor;
    OneShot<Failure> chosen;
    std::optional<OneShot<Failure>> startPreparation; // set when this call starts the one-time step
    OneShot<Failure> preparation;
    bool startPass = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->confirmed) {
            co_return std::nullopt;
        }
        if (state_->confirmation) {
            chosen = *state_->confirmation;
        } else {
            if (!state_->preparation) {
                state_->preparation = OneShot<Failure>();
                startPreparation = state_->preparation;
            }
            preparation = *state_->preparation;
            state_->confirmation = chosen;
            startPass = true;
        }
    }
    // Both steps start outside the lock: nothing runs under it.
    if (startPreparation) {
        boost::asio::co_spawn(
            executor,
            [prepare = std::move(prepare), done = *startPreparation]() -> boost::asio::awaitable<void> {
                done.settle(co_await runCleanupStep(prepare));
            },
            boost::asio::detached);
    }
    if (startPass) {
        boost::asio::co_spawn(
            executor,
            [state = state_, preparation, confirm = std::move(confirm),
             pass = chosen]() -> boost::asio::awaitable<void> {
                Failure failure = co_await preparation.value();
                if (!failure) {
                    failure = co_await runCleanupStep(confirm);
                }
                {
                    std::lock_guard lock(state->mutex);
                    state->confirmation.reset();
                    state->confirmed = !failure;
                }
                pass.settle(failure);
            },
            boost::asio::detached);
    }
    co_return co_await chosen.value();
}

} // namespace obrisk
