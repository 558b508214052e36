#pragma once

// Keeps the live status in step with the shown device while it lives: LiveStatus::observe runs on
// the main executor, sampling at once and then every second, and is started again whenever the
// selection changes, so a newly selected device's readings appear at once instead of up to a
// second later.
//
//   LiveStatusFollower follower(status, main.executor());
//   auto watch = model.selectedID.observe([&](const auto&) { follower.restart(); });
//
// Main thread only. The status outlives the follower; a sampling cancelled when the follower goes
// touches nothing of it any more. Light header.

#include "Runtime/Executors.h"
#include "Runtime/MainTask.h"

namespace obrisk {

class LiveStatus;

class LiveStatusFollower {
public:
    LiveStatusFollower(LiveStatus& status, Executor main);
    ~LiveStatusFollower();
    LiveStatusFollower(const LiveStatusFollower&) = delete;
    LiveStatusFollower& operator=(const LiveStatusFollower&) = delete;

    // Cancels the sampling under way and starts a new one, which samples at once.
    void restart();

private:
    LiveStatus& status_;
    Executor main_;
    MainTask sampling_;
};

} // namespace obrisk
