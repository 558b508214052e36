#pragma once

// The live clock, with every wait stretched: for tests that run the app's own short tool time-outs
// (a 5 s listing, say) against stand-ins built with the sanitizers on a loaded machine, where the
// stand-in's start and exit alone can take longer than a real tool's whole run. What the test checks
// is the answer, not the time-out, so the time-out waits `factor` times longer.
//
//   PatientClock patient;
//   Tools tools{paths, patient};

#include "Runtime/Clock.h"

namespace obrisk::testing {

class PatientClock final : public Clock {
public:
    explicit PatientClock(int factor = 6) : factor_(factor) { }

    TimePoint now() const override { return Clock::live().now(); }
    WallTime wallNow() const override { return Clock::live().wallNow(); }
    void sleepAsync(Duration duration, std::stop_token stop, SleepDone done) override {
        Clock::live().sleepAsync(duration * factor_, std::move(stop), std::move(done));
    }

private:
    int factor_;
};

} // namespace obrisk::testing
