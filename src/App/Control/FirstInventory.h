#pragma once

// What an agent's call waits for right after the app started: the model's first inventory. Each
// check passes once the model has loaded its inventory or already has rows; a check that does not
// pass sleeps 0.1 s, and after 100 checks (about 10 s) the caller goes on with what there is.
//
//   co_await waitForFirstInventory(model_, clock_, quitting_, context);
//
// The wait belongs to the call: the call's cancellation ends it at once (Cancelled), and so does the
// app quitting, which also stops the very read waited for (unavailable "Obrisk Devices is
// quitting."). Main executor only, like the model. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/AgentModel.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <stop_token>
#include <string_view>

namespace obrisk {

struct FirstInventory {
    static constexpr int checks = 100;
    static constexpr std::chrono::milliseconds pause{100};
    static constexpr std::string_view quittingText = "Obrisk Devices is quitting.";
};

// Returns once the first inventory is there or the checks have run out; fails as above.
boost::asio::awaitable<void> waitForFirstInventory(const AgentModel& model, Clock& clock,
                                                   std::stop_token quitting, CallContext call);

} // namespace obrisk
