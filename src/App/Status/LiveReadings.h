#pragma once

// The live panel's two readings while it is open: the host cost of the shown simulator or
// emulator, sampled every second while it is live, and the device's vitals, read at once and
// then every 30 seconds. A change of the shown device (or of its being live) restarts them.
//
//   LiveReadings readings(status, main.executor());
//   readings.follow(true);    // the panel opened, or the shown device may have changed
//   readings.follow(false);   // the panel closed: both stop
//
// Main thread only; the readings run as coroutines on `main`.

#include "Runtime/Executors.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace obrisk {

class LiveStatus;

class LiveReadings {
public:
    static constexpr double vitalsPeriodSeconds = 30;

    LiveReadings(LiveStatus& status, Executor main);
    ~LiveReadings();
    LiveReadings(const LiveReadings&) = delete;
    LiveReadings& operator=(const LiveReadings&) = delete;

    void follow(bool open);

private:
    struct SamplingKey {
        std::optional<std::string> id;
        bool live = false;
        bool operator==(const SamplingKey&) const = default;
    };
    void stop();

    LiveStatus& status_;
    Executor main_;
    std::optional<SamplingKey> sampling_;
    std::optional<std::optional<std::string>> vitals_;
    std::unique_ptr<std::stop_source> samplingStop_;
    std::unique_ptr<std::stop_source> vitalsStop_;
};

} // namespace obrisk
