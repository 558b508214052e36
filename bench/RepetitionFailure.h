#pragma once

// A case's failure that holds for its later repetitions too. The benchmark library (1.7.1) leaves
// the statistics of a failed repetition unset and reads them from a case's first repetition when at
// least two others succeeded, so a first repetition that failed alone crashed the whole program
// (SIGSEGV) before the cases after it reported. With every repetition after the first failure
// failing too, the case reports as failed and the run goes on.
//
//   static RepetitionFailure failure;      // one per case
//   if (failure.repeat(state)) return;     // before the timed loop
//   ...
//   failure.fail(state, "not every emulator was measured");

#include <benchmark/benchmark.h>

#include <string>

namespace obrisk {

class RepetitionFailure {
public:
    // Fails this repetition as an earlier one failed; false when none did.
    bool repeat(benchmark::State& state) const {
        if (message_.empty()) {
            return false;
        }
        state.SkipWithError(message_.c_str());
        return true;
    }

    void fail(benchmark::State& state, std::string message) {
        message_ = std::move(message);
        state.SkipWithError(message_.c_str());
    }

private:
    std::string message_;
};

} // namespace obrisk
