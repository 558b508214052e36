#pragma once

// Blocking work of the simulator code (calls into the runtime that may stall, image encoding) run
// on a thread of its own, so the caller's executor stays free while it waits.
//
//   std::function<ControlImage()> encode = [=] { return SimScreenshot::encode(...); };
//   auto outcome = co_await SimOffThread::run(encode);      // named: see below
//   ControlImage image = SimOffThread::value(std::move(outcome));
//
// Not a coroutine itself. Callers name both the function and the outcome: the compiler destroys
// temporaries of a co_await's full expression twice. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Runtime/Await.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace obrisk::SimOffThread {

template <class T>
using Outcome = std::pair<std::optional<T>, std::exception_ptr>;

// The caller resumes with the work's value or its exception.
template <class T>
boost::asio::awaitable<Outcome<T>> run(std::function<T()> work) {
    return awaitCallback<Outcome<T>>([work = std::move(work)](Resolver<Outcome<T>> resolve) {
        std::thread([work, resolve = std::move(resolve)] {
            try {
                resolve(Outcome<T>{work(), nullptr});
            } catch (...) {
                resolve(Outcome<T>{std::nullopt, std::current_exception()});
            }
        }).detach();
    });
}

template <class T>
T value(Outcome<T> outcome) {
    if (outcome.second) {
        std::rethrow_exception(outcome.second);
    }
    return std::move(*outcome.first);
}

} // namespace obrisk::SimOffThread
