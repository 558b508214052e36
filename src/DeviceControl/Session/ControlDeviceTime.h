#pragma once

// The device time of a control call: what its controller operations took, counted on the meter
// whether they succeed or fail, so that a reply's timing tells device time from the session's own.

#include "DeviceControl/Protocol/ControlMeter.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <type_traits>
#include <utility>

namespace obrisk {

// Runs one controller operation, adding the time it took to the meter's device time, also when it
// fails.
template <class T>
boost::asio::awaitable<T> timedOnDevice(Clock& clock, ControlMeter& meter,
                                        boost::asio::awaitable<T> operation) {
    auto start = clock.now();
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            meter.addDevice(clock.now() - start);
            co_return;
        } else {
            T value = co_await std::move(operation);
            meter.addDevice(clock.now() - start);
            co_return value;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    meter.addDevice(clock.now() - start);
    std::rethrow_exception(failure);
}

} // namespace obrisk
