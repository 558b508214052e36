#pragma once

// Process accounting that answers what the test scripts: samples or failures in turn (the last
// answer repeats), with a call held until the test lets it go, and the rows it was asked about.
//
//   auto memory = std::make_shared<ScriptedMemory>();
//   memory->answers = {ScriptedMemory::sample(512ull << 20, 40ull << 20, runtime(1ull << 30))};
//   memory->answers.push_back(ScriptedMemory::failure("/bin/ps exited 1: no"));
//   OneShot<> gate = memory->holdNext();   // the next call waits for gate.settle()

#include "App/Model/AgentModel.h"
#include "App/Performance/PerformanceServices.h"
#include "Runtime/OneShot.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace obrisk::tunetest {

class ScriptedMemory final : public PerformanceMemory {
public:
    struct Answer {
        std::optional<Sample> sample;
        std::string failure; // thrown when there is no sample
    };

    static Answer answer(Sample sample) { return {std::move(sample), {}}; }
    static Answer failure(std::string text) { return {std::nullopt, std::move(text)}; }

    std::deque<Answer> answers{answer({})};
    std::vector<AgentTarget> asked;

    OneShot<> holdNext() {
        held_ = OneShot<>();
        return *held_;
    }

    boost::asio::awaitable<Sample> sample(AgentTarget row) override {
        asked.push_back(row);
        Answer now = answers.front();
        if (answers.size() > 1) {
            answers.pop_front();
        }
        if (std::optional<OneShot<>> gate = std::exchange(held_, std::nullopt)) {
            co_await gate->value();
        }
        if (!now.sample) {
            throw std::runtime_error(now.failure);
        }
        co_return *now.sample;
    }
    boost::asio::awaitable<Fleet> fleet(std::vector<AgentTarget>, std::stop_token) override {
        co_return Fleet{};
    }

private:
    std::optional<OneShot<>> held_;
};

// A group of processes with ids from 100 on, each with the footprint given (none: not measured).
inline PerformanceMemory::Group group(const std::vector<std::optional<std::uint64_t>>& footprints,
                                      const std::string& name = "qemu-system") {
    PerformanceMemory::Group made;
    std::int32_t id = 100;
    for (const auto& bytes : footprints) {
        made.processes.push_back({id, name + "-" + std::to_string(id), bytes, std::nullopt});
        ++id;
    }
    return made;
}

inline PerformanceMemory::Sample sampleOf(std::optional<std::uint64_t> app, PerformanceMemory::Group helpers,
                                          std::optional<PerformanceMemory::Group> runtime) {
    return {app, std::move(helpers), std::move(runtime)};
}

// A sample whose runtime is one process of `bytes`, beside an app of 300 MiB and no children.
inline PerformanceMemory::Sample runtimeSample(std::uint64_t bytes) {
    return sampleOf(300ull << 20, {}, group({bytes}));
}

} // namespace obrisk::tunetest
