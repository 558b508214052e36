#pragma once

// Waits in tests are bounded: a result that never comes fails the test with a message saying
// what did not come, instead of hanging it until the test runner kills it.
//
//   auto reply = settled(std::move(future), "the reply");      // throws past 30 s
//   settled(done.get_future(), "the writer to finish");
//   EXPECT_TRUE(eventually([&] { return shown("Settings"); }));  // asked every 50 ms, up to 30 s

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace obrisk::testing {

inline constexpr std::chrono::seconds boundedWaitLimit{30};

template <class Future>
decltype(auto) settled(Future&& future, std::string_view what,
                       std::chrono::seconds limit = boundedWaitLimit) {
    if (future.wait_for(limit) != std::future_status::ready) {
        throw std::runtime_error(std::string(what) + " did not come within " + std::to_string(limit.count()) +
                                 " s");
    }
    return future.get();
}

// Whether `condition` holds within `limit`, for what another process does in its own time.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = boundedWaitLimit) {
    for (auto end = std::chrono::steady_clock::now() + limit; !condition();) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace obrisk::testing
