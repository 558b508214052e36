#include "App/Pair/PairUsage.h"

#include "App/Model/AgentModel.h"
#include "App/Performance/ProcPerformanceMemory.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace obrisk {

namespace {

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

const char* platformName(PairPlatform platform) {
    return platform == PairPlatform::iOS ? "iOS" : "Android";
}

} // namespace

std::string pairMemoryText(std::uint64_t bytes) {
    double mebibytes = static_cast<double>(bytes) / 1048576.0;
    return mebibytes < 1024 ? formatted("%.0f MB", mebibytes) : formatted("%.1f GB", mebibytes / 1024);
}

PairUsage PairUsage::combine(const std::vector<std::pair<PairPlatform, std::optional<Reading>>>& readings) {
    PairUsage usage;
    for (const auto& [platform, reading] : readings) {
        Part part{platform, std::nullopt, std::nullopt};
        if (reading) {
            part.memoryBytes = reading->memoryBytes;
            part.cpuPercent = reading->cpuPercent;
        }
        usage.parts.push_back(part);
    }
    return usage;
}

std::optional<std::uint64_t> PairUsage::memoryBytes() const {
    if (parts.empty()) {
        return std::nullopt;
    }
    std::uint64_t sum = 0;
    for (const Part& part : parts) {
        if (!part.memoryBytes) {
            return std::nullopt;
        }
        sum += *part.memoryBytes;
    }
    return sum;
}

std::optional<double> PairUsage::cpuPercent() const {
    if (parts.empty()) {
        return std::nullopt;
    }
    double sum = 0;
    for (const Part& part : parts) {
        if (!part.cpuPercent) {
            return std::nullopt;
        }
        sum += *part.cpuPercent;
    }
    return sum;
}

std::string PairUsage::line() const {
    if (std::optional<std::uint64_t> both = memoryBytes()) {
        std::string text = "Both " + pairMemoryText(*both);
        if (std::optional<double> cpu = cpuPercent()) {
            text += " \u00b7 " + formatted("%.0f%%", *cpu) + " CPU";
        }
        return text;
    }
    std::string text;
    for (const Part& part : parts) {
        if (part.memoryBytes) {
            text += (text.empty() ? "" : " \u00b7 ") + std::string(platformName(part.platform)) + " " +
                    pairMemoryText(*part.memoryBytes);
        }
    }
    return text.empty() ? "Reading memory\u2026" : text;
}

std::optional<std::string> PairSavings::note(const std::set<PairPlatform>& lean) {
    struct Reference {
        PairPlatform platform;
        double gibibytes;
        double percent;
        const char* scope;
    };
    static constexpr Reference references[] = {
        {PairPlatform::iOS, 7.337, 74.4, "an iOS 27.2 simulator with Settings open"},
        {PairPlatform::android, 2.81, 52.54, "an API 36 emulator"}};
    std::string rows;
    for (const Reference& reference : references) {
        if (!lean.contains(reference.platform)) {
            continue;
        }
        char row[160];
        std::snprintf(row, sizeof row, "%.2f GiB (%.1f%%) less on %s", reference.gibibytes, reference.percent,
                      reference.scope);
        rows += (rows.empty() ? "" : " and ") + std::string(row);
    }
    if (rows.empty()) {
        return std::nullopt;
    }
    return "In reference runs, Lean used " + rows + " than stock. Your apps will differ.";
}

std::string pairLineText(const PairTool& pair, const PairUsage& usage) {
    PairTool::Phase phase = pair.phase.get();
    if (const PairStep* step = std::get_if<PairStep>(&phase)) {
        return std::string(pairStepLabel(*step)) + "\u2026";
    }
    if (std::holds_alternative<PairTool::Stopping>(phase)) {
        return "Stopping both and restoring\u2026";
    }
    if (!std::holds_alternative<PairTool::Running>(phase)) {
        return "";
    }
    std::string profile = pair.profileLabel();
    return profile.empty() ? usage.line() : profile + " \u00b7 " + usage.line();
}

// --- Sampling ------------------------------------------------------------------------------------

PairMetrics::PairMetrics(MainExecutor& main, Clock& clock, MakeSampler makeSampler)
    : main_(main), clock_(clock), makeSampler_(std::move(makeSampler)) {
    main.checkMainThread();
}

PairMetrics::~PairMetrics() {
    *alive_ = false;
    loop_.cancel();
}

PairUsage PairMetrics::unmeasured(const std::vector<Source>& sources) {
    std::vector<std::pair<PairPlatform, std::optional<PairUsage::Reading>>> none;
    for (const Source& source : sources) {
        none.push_back({source.platform, std::nullopt});
    }
    return PairUsage::combine(none);
}

boost::asio::awaitable<void> PairMetrics::run(std::vector<Source> sources, Clock::Duration interval,
                                              std::stop_token stop) {
    if (stop.stop_requested()) {
        co_return; // cancelled before it began, perhaps with this gone
    }
    std::shared_ptr<bool> alive = alive_;
    ++users_;
    bool running = isSampling();
    if (sources != sources_ || !running) {
        loop_.cancel();
        sources_ = sources;
        usage.set(unmeasured(sources));
        loop_ = MainTask::start(
            main_.executor(),
            [this, sources, interval](std::stop_token loopStop) {
                return sample(sources, interval, loopStop);
            },
            "pair usage");
    }
    try {
        while (true) {
            co_await clock_.sleep(std::chrono::hours(1), stop);
        }
    } catch (...) { }
    if (!*alive) {
        co_return;
    }
    if (--users_ == 0) {
        loop_.cancel();
        loop_ = {};
        sources_.clear();
    }
}

boost::asio::awaitable<void> PairMetrics::sample(std::vector<Source> sources, Clock::Duration interval,
                                                 std::stop_token stop) {
    if (stop.stop_requested()) {
        co_return;
    }
    std::shared_ptr<bool> alive = alive_;
    std::vector<Sampler> samplers;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        samplers.push_back(makeSampler_ ? makeSampler_() : Sampler{});
    }
    while (!stop.stop_requested()) {
        std::vector<std::pair<PairPlatform, std::optional<PairUsage::Reading>>> readings;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            std::optional<PairUsage::Reading> reading;
            if (samplers[i]) {
                reading = co_await samplers[i](sources[i].kind, sources[i].deviceID);
            }
            readings.push_back({sources[i].platform, reading});
        }
        if (!*alive || stop.stop_requested()) {
            co_return;
        }
        usage.set(PairUsage::combine(readings));
        co_await clock_.sleep(interval, stop);
    }
}

} // namespace obrisk

namespace obrisk {

PairMetrics::MakeSampler PairMetrics::processSampler(Clock& clock) {
    return [&clock]() -> Sampler {
        using Counters = ProcPerformanceMemory::Counters;
        // The counters of the previous pass, by pid; each loop has a sampler of its own.
        auto earlier = std::make_shared<std::map<std::int32_t, Counters>>();
        return [&clock,
                earlier](DeviceKind kind,
                         std::string deviceID) -> boost::asio::awaitable<std::optional<PairUsage::Reading>> {
            AgentTarget row;
            row.record.kind =
                kind == DeviceKind::simulator ? ControlDeviceKind::simulator : ControlDeviceKind::emulator;
            row.record.state = ControlDeviceState::ready;
            row.deviceID = deviceID;
            auto reading = std::make_shared<std::optional<PairUsage::Reading>>();
            auto counters = std::make_shared<std::map<std::int32_t, Counters>>();
            std::function<void()> job = [row, reading, counters, &clock] {
                std::set<std::int32_t> pids =
                    ProcPerformanceMemory::runtimeOf(row, ProcPerformanceMemory::listing());
                if (pids.empty()) {
                    return;
                }
                PairUsage::Reading sum{std::uint64_t{0}, std::nullopt};
                for (std::int32_t pid : pids) {
                    if (std::optional<std::uint64_t> bytes = ProcPerformanceMemory::footprint(pid)) {
                        *sum.memoryBytes += *bytes;
                    }
                    if (std::optional<Counters> now = ProcPerformanceMemory::counters(pid, clock)) {
                        (*counters)[pid] = *now;
                    }
                }
                *reading = sum;
            };
            co_await offload(std::move(job));
            if (*reading) {
                // CPU is known once every process was read twice in a row.
                double cpu = 0;
                bool known = !counters->empty();
                for (const auto& [pid, now] : *counters) {
                    auto before = earlier->find(pid);
                    std::optional<double> share =
                        before == earlier->end() ? std::nullopt
                                                 : ProcPerformanceMemory::cpuPercent(before->second, now);
                    known = known && share.has_value();
                    cpu += share.value_or(0);
                }
                if (known) {
                    (*reading)->cpuPercent = cpu;
                }
            }
            *earlier = *counters;
            co_return *reading;
        };
    };
}

} // namespace obrisk
