// The memory section's rules without a toolkit: when a runtime's footprint may be compared (ready,
// idle, settled and steady), the change's text, the rows a sample reads as, the baseline, and the
// sampling run in virtual time, whose cancelled samples write nothing.

#include "App/Panels/Tune/Memory/TuneMemory.h"

#include "App/Model/ModelFixture.h"
#include "App/Panels/Tune/Memory/ScriptedMemory.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/MainTask.h"

#include <gtest/gtest.h>

#include <limits>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using namespace tunetest;
using modeltest::emulatorRow;
using modeltest::simulatorRow;

constexpr std::uint64_t mib = 1ull << 20;
constexpr std::uint64_t gib = 1ull << 30;

void record(TuneMemory& memory, const std::vector<std::uint64_t>& runtimeReadings) {
    for (std::uint64_t bytes : runtimeReadings) {
        memory.sampled(runtimeSample(bytes));
    }
}

// Five complete readings whose spread is within the tolerance make a value to compare, but only for
// a ready device with no fleet operation on it whose settling minute (if it booted while shown) is
// over; anything incomplete starts the count again.
TEST(TuneMemoryRules, AComparisonNeedsAReadyIdleSettledDeviceAndFiveSteadyReadings) {
    const std::vector<std::uint64_t> steady(5, gib);
    struct Case {
        const char* what;
        DeviceAvailability availability;
        std::optional<std::string> busy;
        std::optional<Clock::Duration> bootedAgo; // became ready while shown, this long ago
        std::vector<PerformanceMemory::Sample> samples;
        std::optional<std::uint64_t> expected;
    };
    auto runtimes = [](std::vector<std::uint64_t> readings) {
        std::vector<PerformanceMemory::Sample> samples;
        for (std::uint64_t bytes : readings) {
            samples.push_back(runtimeSample(bytes));
        }
        return samples;
    };
    auto withOne = [](std::vector<PerformanceMemory::Sample> samples, std::size_t at,
                      PerformanceMemory::Sample sample) {
        samples.insert(samples.begin() + static_cast<std::ptrdiff_t>(at), std::move(sample));
        return samples;
    };
    const PerformanceMemory::Sample incomplete = sampleOf(300 * mib, {}, group({gib, std::nullopt}));
    const PerformanceMemory::Sample noRuntime = sampleOf(300 * mib, {}, std::nullopt);
    const Case cases[] = {
        {"ready and steady", DeviceAvailability::ready(), std::nullopt, std::nullopt, runtimes(steady), gib},
        {"four readings", DeviceAvailability::ready(), std::nullopt, std::nullopt,
         runtimes({gib, gib, gib, gib}), std::nullopt},
        {"the third of five sorted", DeviceAvailability::ready(), std::nullopt, std::nullopt,
         runtimes({gib + 90 * mib, gib, gib + 10 * mib, gib - 30 * mib, gib + 50 * mib}), gib + 10 * mib},
        {"spread over 128 MiB", DeviceAvailability::ready(), std::nullopt, std::nullopt,
         runtimes({gib, gib, gib, gib, gib + 129 * mib}), std::nullopt},
        {"3 % of a large runtime", DeviceAvailability::ready(), std::nullopt, std::nullopt,
         runtimes({10 * gib, 10 * gib, 10 * gib, 10 * gib, 10 * gib + 300 * mib}), 10 * gib},
        {"an incomplete reading starts the count again", DeviceAvailability::ready(), std::nullopt,
         std::nullopt, withOne(runtimes(steady), 1, incomplete), std::nullopt},
        {"five complete after an incomplete one", DeviceAvailability::ready(), std::nullopt, std::nullopt,
         withOne(runtimes(steady), 0, incomplete), gib},
        {"no runtime found", DeviceAvailability::ready(), std::nullopt, std::nullopt,
         withOne(runtimes({gib, gib, gib, gib}), 4, noRuntime), std::nullopt},
        {"a fleet operation runs", DeviceAvailability::ready(), "updating services", std::nullopt,
         runtimes(steady), std::nullopt},
        {"not ready", DeviceAvailability::stopped(), std::nullopt, std::nullopt, runtimes(steady),
         std::nullopt},
        {"blocked", DeviceAvailability::blocked("Needs a newer runtime."), std::nullopt, std::nullopt,
         runtimes(steady), std::nullopt},
        {"booted 59 s ago", DeviceAvailability::ready(), std::nullopt, 59s, runtimes(steady), std::nullopt},
        {"booted a minute ago", DeviceAvailability::ready(), std::nullopt, 60s, runtimes(steady), gib},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        DeviceTarget row = simulatorRow("SIM-1", "iPhone 16", c.availability);
        TuneMemory memory(
            clock, c.bootedAgo ? simulatorRow("SIM-1", "iPhone 16", DeviceAvailability::stopped()) : row,
            c.busy);
        if (c.bootedAgo) {
            memory.setTarget(row);
            clock.advance(*c.bootedAgo);
        }
        for (const auto& sample : c.samples) {
            memory.sampled(sample);
        }
        EXPECT_EQ(memory.comparisonFootprint(), c.expected);
        EXPECT_EQ(memory.waiting(), c.availability.isReady() && !c.expected);
    }
}

// Only a change of readiness while the section is shown moves the settling minute: a device that is
// ready when the section comes up has none, and a refreshed row of the same state keeps it.
TEST(TuneMemoryRules, SettlingFollowsChangesOfReadinessOnly) {
    VirtualClock clock;
    TuneMemory memory(clock, simulatorRow("SIM-1", "iPhone 16"), std::nullopt);
    EXPECT_EQ(memory.bootSettlingUntil(), std::nullopt);
    memory.setTarget(simulatorRow("SIM-1", "iPhone 16", DeviceAvailability::stopped()));
    EXPECT_EQ(memory.bootSettlingUntil(), std::nullopt);
    memory.setTarget(simulatorRow("SIM-1", "iPhone 16"));
    const Clock::TimePoint until = clock.now() + 60s;
    EXPECT_EQ(memory.bootSettlingUntil(), until);
    clock.advance(30s);
    memory.setTarget(simulatorRow("SIM-1", "iPhone 16 Pro"));
    EXPECT_EQ(memory.bootSettlingUntil(), until) << "still ready: the minute is not restarted";
    memory.setTarget(simulatorRow("SIM-1", "iPhone 16", DeviceAvailability::blocked("Gone.")));
    EXPECT_EQ(memory.bootSettlingUntil(), std::nullopt);
}

TEST(TuneMemoryRules, TheChangeReadsWithASignInBinaryUnits) {
    struct Case {
        std::uint64_t comparison;
        std::uint64_t baseline;
        std::string expected;
    };
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {805306368, 1073741824, "\u2212256 MiB"},
        {gib, gib, "0 MiB"},
        {gib + 1610612736, gib, "+1.50 GiB"},
        {gib + 1, gib, "+0 MiB"}, // a change, however small, keeps its sign
        // Beyond a signed 64-bit difference: the magnitude is still right.
        {0, largest, "\u221217179869184.00 GiB"},
        {largest, 0, "+17179869184.00 GiB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TuneMemory::change(c.comparison, c.baseline), c.expected)
            << c.comparison << " vs " << c.baseline;
    }
}

TEST(TuneMemoryRules, TheKeyNamesTheDeviceItsReadinessAndItsFleetOperation) {
    EXPECT_EQ(TuneMemory::memoryKey(simulatorRow("SIM-1", "iPhone 16"), std::nullopt), "SIM-1:true:");
    EXPECT_EQ(TuneMemory::memoryKey(emulatorRow("Pixel_8", "emulator-5554", DeviceAvailability::stopped()),
                                    std::string("booting")),
              "emulator-5554:false:booting");
    EXPECT_EQ(TuneMemory::memoryKey(simulatorRow("SIM-1", "iPhone 16", DeviceAvailability::blocked("No.")),
                                    std::nullopt),
              "SIM-1:false:");
}

// The three value rows before any sample, then from one: the app's own footprint, its other
// children with how many went unmeasured, and the runtime under the label of its kind, summed over
// the processes that were measured.
TEST(TuneMemoryRules, TheRowsReadTheSampleUnderTheLabelsOfTheDevicesKind) {
    VirtualClock clock;
    TuneMemory memory(clock, simulatorRow("SIM-1", "iPhone 16"), std::nullopt);
    using Metric = TuneMemory::Metric;
    EXPECT_EQ(memory.metrics(), (std::vector<Metric>{{"Obrisk", std::nullopt, 0},
                                                     {"Obrisk child processes", std::nullopt, 0},
                                                     {"Simulator processes", std::nullopt, 0}}));
    EXPECT_EQ(memory.metrics()[0].value(), "Unavailable");
    EXPECT_EQ(memory.metrics()[0].missingText(), "");

    memory.sampled(sampleOf(std::nullopt, group({40 * mib, std::nullopt, 8 * mib}, "helper"),
                            group({gib, std::nullopt})));
    const std::vector<Metric> rows = memory.metrics();
    EXPECT_EQ(rows, (std::vector<Metric>{{"Obrisk", std::nullopt, 0},
                                         {"Obrisk child processes", 48 * mib, 1},
                                         {"Simulator processes", gib, 1}}));
    EXPECT_EQ(rows[1].value(), "48 MiB");
    EXPECT_EQ(rows[2].value(), "1.00 GiB");
    EXPECT_EQ(rows[2].missingText(), "1 unavailable");
    EXPECT_TRUE(memory.comparisonWindow().readings.empty()) << "an incomplete runtime is no reading";

    TuneMemory emulator(clock, emulatorRow("Pixel_8", "emulator-5554"), std::nullopt);
    emulator.sampled(sampleOf(300 * mib, {}, group({std::nullopt, std::nullopt})));
    EXPECT_EQ(emulator.metrics()[2], (Metric{"Emulator (QEMU)", std::nullopt, 2}));
    EXPECT_EQ(emulator.metrics()[2].missingText(), "2 unavailable");
    TuneMemory phone(clock, modeltest::phoneRow("R5C1"), std::nullopt);
    EXPECT_EQ(phone.metrics()[2].label, "Emulator (QEMU)") << "any kind but a simulator";
}

// The group lists the app's children only when there are some, and the runtime whenever the sample
// found one, even with no process in it.
TEST(TuneMemoryRules, TheProcessListsFollowWhatTheSampleFound) {
    VirtualClock clock;
    TuneMemory memory(clock, simulatorRow("SIM-1", "iPhone 16"), std::nullopt);
    EXPECT_TRUE(memory.processLists().empty());
    memory.sampled(sampleOf(300 * mib, group({9 * mib}, "helper"), group({gib, 2 * gib})));
    std::vector<TuneMemory::ProcessList> lists = memory.processLists();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].heading, "Obrisk child processes");
    EXPECT_EQ(lists[0].processes.size(), 1u);
    EXPECT_EQ(lists[1].heading, "This runtime");
    EXPECT_EQ(lists[1].processes.size(), 2u);

    memory.sampled(sampleOf(300 * mib, {}, PerformanceMemory::Group{}));
    lists = memory.processLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].heading, "This runtime");
    EXPECT_TRUE(lists[0].processes.empty());
    memory.sampled(sampleOf(300 * mib, {}, std::nullopt));
    EXPECT_TRUE(memory.processLists().empty());
}

// The baseline is the comparison value when the person sets it; without one the button does
// nothing. The change shows only while there is something to compare; "Clear" takes both away.
TEST(TuneMemoryRules, TheBaselineIsSetReplacedAndCleared) {
    VirtualClock clock;
    TuneMemory memory(clock, simulatorRow("SIM-1", "iPhone 16"), std::nullopt);
    EXPECT_EQ(memory.baselineButton(), "Set baseline");
    memory.setBaseline();
    EXPECT_EQ(memory.baseline(), std::nullopt) << "nothing to compare yet";

    record(memory, std::vector<std::uint64_t>(5, gib));
    memory.setBaseline();
    EXPECT_EQ(memory.baseline(), gib);
    EXPECT_EQ(memory.baselineButton(), "Replace baseline");
    EXPECT_EQ(memory.baselineMetric(), (TuneMemory::Metric{"Runtime baseline", gib, 0}));
    EXPECT_EQ(memory.change(), "0 MiB");

    record(memory, {768 * mib});
    EXPECT_EQ(memory.change(), std::nullopt) << "the new reading is not steady with the others";
    EXPECT_TRUE(memory.baselineMetric().has_value());
    record(memory, std::vector<std::uint64_t>(4, 768 * mib));
    EXPECT_EQ(memory.change(), "\u2212256 MiB");
    memory.setBaseline();
    EXPECT_EQ(memory.baseline(), 768 * mib);

    memory.clearBaseline();
    EXPECT_EQ(memory.baselineMetric(), std::nullopt);
    EXPECT_EQ(memory.change(), std::nullopt);
    EXPECT_EQ(memory.baselineButton(), "Set baseline");
}

// The run in virtual time: samples 4 seconds apart, a failure that empties the sample and the
// window and is shown until the next success, and the device the service is asked about.
class TuneMemoryRun : public ::testing::Test {
protected:
    LoopMainExecutor main;
    VirtualClock clock;
    std::shared_ptr<ScriptedMemory> service = std::make_shared<ScriptedMemory>();
    int changes = 0;

    MainTask start(TuneMemory& memory) {
        return MainTask::start(
            main.executor(),
            [&memory, this](std::stop_token stop) {
                return memory.observe(service, stop, [this] { ++changes; });
            },
            "tune memory run");
    }
    void advance(Clock::Duration by) {
        main.poll();
        clock.advance(by);
        main.poll();
    }
};

TEST_F(TuneMemoryRun, SamplesFourSecondsApartAndShowsAFailureUntilTheNextSuccess) {
    TuneMemory memory(clock, emulatorRow("Pixel_8", "emulator-5554"), std::nullopt);
    service->answers = {
        ScriptedMemory::answer(runtimeSample(gib)), ScriptedMemory::answer(runtimeSample(gib)),
        ScriptedMemory::failure("/bin/ps exited 1: no listing"), ScriptedMemory::answer(runtimeSample(gib))};
    MainTask task = start(memory);
    main.poll();
    ASSERT_EQ(service->asked.size(), 1u);
    EXPECT_EQ(service->asked[0].deviceID, "emulator-5554");
    EXPECT_EQ(service->asked[0].record.kind, ControlDeviceKind::emulator);
    EXPECT_EQ(service->asked[0].record.state, ControlDeviceState::ready);
    EXPECT_EQ(memory.comparisonWindow().readings.size(), 1u);
    EXPECT_EQ(changes, 2) << "the emptied start, then the sample";

    advance(3999ms);
    EXPECT_EQ(service->asked.size(), 1u);
    advance(1ms);
    EXPECT_EQ(service->asked.size(), 2u);
    EXPECT_EQ(memory.comparisonWindow().readings.size(), 2u);

    advance(4s);
    EXPECT_EQ(memory.sample(), std::nullopt);
    EXPECT_TRUE(memory.comparisonWindow().readings.empty());
    EXPECT_EQ(memory.memoryError(), "/bin/ps exited 1: no listing");

    advance(4s);
    EXPECT_TRUE(memory.sample().has_value());
    EXPECT_EQ(memory.memoryError(), std::nullopt);
    EXPECT_EQ(memory.comparisonWindow().readings.size(), 1u);

    task.cancel();
    main.poll();
    EXPECT_TRUE(task.isFinished());
    EXPECT_EQ(clock.sleeperCount(), 0u) << "a cancelled sleep ends the run";
}

// A run that was replaced while its sample was on the way drops the sample: the new run's state
// stands, and the old one never sleeps or samples again.
TEST_F(TuneMemoryRun, ASampleThatReturnsAfterCancellationWritesNothing) {
    TuneMemory memory(clock, simulatorRow("SIM-1", "iPhone 16"), std::nullopt);
    service->answers = {ScriptedMemory::answer(runtimeSample(2 * gib)),
                        ScriptedMemory::answer(runtimeSample(gib))};
    OneShot<> gate = service->holdNext();
    MainTask old = start(memory);
    main.poll();
    ASSERT_EQ(service->asked.size(), 1u);
    old.cancel();

    MainTask current = start(memory);
    main.poll();
    ASSERT_EQ(service->asked.size(), 2u);
    ASSERT_TRUE(memory.sample().has_value());
    const int seen = changes;

    gate.settle();
    main.poll();
    EXPECT_TRUE(old.isFinished());
    EXPECT_EQ(memory.sample()->runtime->bytes(), gib) << "the old run's 2 GiB was dropped";
    EXPECT_EQ(memory.comparisonWindow().readings, (std::vector<std::uint64_t>{gib}));
    EXPECT_EQ(changes, seen);
    EXPECT_EQ(clock.sleeperCount(), 1u) << "only the current run sleeps";
    current.cancel();
    main.poll();
}

} // namespace
} // namespace obrisk
