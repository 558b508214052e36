#pragma once

// Runs an agent's operation on the main thread and puts any failure in the control's words there,
// where the model that words it lives (the caller resumes on its own executor afterwards).
//
//   co_return co_await onMainWorded(main_, model_, refreshOnMain());
//
// Moderately heavy: pulls Asio's co_spawn.

#include "App/Model/AgentModel.h"
#include "Runtime/Executors.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace obrisk {

// Any failure as the control error the agent gets; control errors, invalid arguments and
// cancellation pass unchanged.
std::exception_ptr controlErrorOf(const AgentModel& model, const std::exception_ptr& error);

namespace mainWordedDetail {

template <class T>
boost::asio::awaitable<T> worded(boost::asio::awaitable<T> operation, const AgentModel& model) {
    std::exception_ptr failure;
    try {
        co_return co_await std::move(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    std::rethrow_exception(controlErrorOf(model, failure));
}

} // namespace mainWordedDetail

template <class T>
boost::asio::awaitable<T> onMainWorded(const Executor& main, const AgentModel& model,
                                       boost::asio::awaitable<T> operation) {
    co_return co_await boost::asio::co_spawn(main, mainWordedDetail::worded(std::move(operation), model),
                                             boost::asio::use_awaitable);
}

} // namespace obrisk
