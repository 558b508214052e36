#pragma once

// What the running pair costs the Mac: one reading of the memory and CPU of each member's host
// processes with the line the stage footer shows, the note on what Lean saved in reference runs,
// and the sampler that keeps the reading current while some view shows it.
//
//   PairMetrics metrics(main, clock, sampler);
//   co_await metrics.run(sources, 2s, stop);   // samples until `stop`; views share one loop
//   metrics.usage.get().line();                // "Both 3.2 GB · 41% CPU"
//
// Main executor only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/PairTool.h"
#include "Devices/Contract/DeviceKind.h"
#include "Runtime/Clock.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class MainExecutor;

// "%.0f MB" below 1024 MiB, else "%.1f GB" (units of 1024).
std::string pairMemoryText(std::uint64_t bytes);

struct PairUsage {
    struct Part {
        PairPlatform platform = PairPlatform::iOS;
        std::optional<std::uint64_t> memoryBytes;
        std::optional<double> cpuPercent; // 100 is one core
        bool operator==(const Part&) const = default;
    };
    // One member's reading; none when its processes were not found.
    struct Reading {
        std::optional<std::uint64_t> memoryBytes;
        std::optional<double> cpuPercent;
    };

    std::vector<Part> parts;

    static PairUsage combine(const std::vector<std::pair<PairPlatform, std::optional<Reading>>>& readings);
    // Sums, known only when there is a part and every part has one.
    std::optional<std::uint64_t> memoryBytes() const;
    std::optional<double> cpuPercent() const;
    // "Both 3.2 GB · 41% CPU"; the measured members alone while one is missing; "Reading memory…".
    std::string line() const;

    bool operator==(const PairUsage&) const = default;
};

struct PairSavings {
    // The reference figures of the platforms that run Lean, or none when none does.
    static std::optional<std::string> note(const std::set<PairPlatform>& lean);
};

// The pair line of the stage footer and the device windows, by the pair tool's phase.
std::string pairLineText(const PairTool& pair, const PairUsage& usage);

class PairMetrics {
public:
    struct Source {
        PairPlatform platform = PairPlatform::iOS;
        DeviceKind kind = DeviceKind::simulator;
        std::string deviceID; // a simulator's UDID, an emulator's serial
        bool operator==(const Source&) const = default;
    };
    // Measures one device; a sampler is made for each sampling loop, so CPU shares are measured
    // between that loop's own samples.
    using Sampler = std::function<boost::asio::awaitable<std::optional<PairUsage::Reading>>(
        DeviceKind kind, std::string deviceID)>;
    using MakeSampler = std::function<Sampler()>;

    PairMetrics(MainExecutor& main, Clock& clock, MakeSampler makeSampler);
    ~PairMetrics();

    Observable<PairUsage> usage;

    // Samples the sources every `interval` until `stop` is requested; callers with the same sources
    // share one loop, a caller with other sources restarts it, and the last one to leave ends it.
    boost::asio::awaitable<void> run(std::vector<Source> sources, Clock::Duration interval,
                                     std::stop_token stop);

    bool isSampling() const { return static_cast<bool>(loop_) && !loop_.isFinished(); }

    // A sampler of this machine's processes: a simulator's runtime daemon with its descendants, an
    // emulator's one process; memory is their summed footprint, CPU the share of one core since the
    // sampler's previous reading of the same processes (none at the first).
    static MakeSampler processSampler(Clock& clock);

private:
    boost::asio::awaitable<void> sample(std::vector<Source> sources, Clock::Duration interval,
                                        std::stop_token stop);
    static PairUsage unmeasured(const std::vector<Source>& sources);

    MainExecutor& main_;
    Clock& clock_;
    MakeSampler makeSampler_;
    MainTask loop_;
    std::vector<Source> sources_;
    int users_ = 0;
    // Cleared when this goes: a cancelled loop or caller still resumes once and must not touch it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace obrisk
