/*
 * Checks how CPU and memory use are added up over the host processes that belong to a simulator or
 * emulator. CPUMeter compares two sets of counters, and HostSampler obtains those sets by listing
 * the process tree now and then and reading counters for the pids it remembers. It therefore
 * carries state from call to call, so the order and number of sampleNow calls matter in these
 * tests.
 */
#include "App/Status/HostSampler.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

// Processes the test controls: the runtime listing, its failures and each process's counters.
struct FakeHost {
    // No value stands for a failed listing and an empty set for a runtime that is not running. The
    // sampler treats the two differently.
    std::optional<std::set<std::int32_t>> tree;
    // A pid without an entry acts as a process that cannot be read. The values are, in order, a
    // start mark that tells a reused pid apart, CPU seconds, the time of the reading and memory in
    // bytes.
    std::map<std::int32_t, ProcessCounters> counters;
    int listings = 0;

    HostProcesses processes() {
        return HostProcesses{
            .runtime =
                [this](DeviceKind, const std::string&) {
                    ++listings;
                    return tree;
                },
            .counters = [this](std::int32_t pid) -> std::optional<ProcessCounters> {
                auto found = counters.find(pid);
                return found == counters.end() ? std::nullopt : std::optional(found->second);
            },
        };
    }
};

// The percentage is CPU seconds gained over time passed, summed over processes: (14 - 10) / (101 -
// 100) gives 400, and 0.5 + 0.25 gives 75. A pair that cannot be compared is skipped, and if none
// is left the result is absent, not zero.
TEST(CPUMeter, SumsComparableReadingsOnly) {
    using Map = std::map<std::int32_t, ProcessCounters>;
    struct Case {
        const char* what;
        Map prior;
        Map current;
        std::optional<double> percent;
    };
    const Case cases[] = {
        {"four busy cores read 400", {{1, {7, 10, 100, 0}}}, {{1, {7, 14, 101, 0}}}, 400},
        {"processes add up",
         {{1, {7, 0, 0, 0}}, {2, {8, 0, 0, 0}}},
         {{1, {7, 0.5, 1, 0}}, {2, {8, 0.25, 1, 0}}},
         75},
        {"a restarted pid is left out", {{1, {7, 0, 0, 0}}}, {{1, {9, 1, 1, 0}}}, std::nullopt},
        {"CPU time gone down adds nothing", {{1, {7, 5, 0, 0}}}, {{1, {7, 4, 1, 0}}}, std::nullopt},
        {"the same moment adds nothing", {{1, {7, 0, 3, 0}}}, {{1, {7, 1, 3, 0}}}, std::nullopt},
        {"no prior", {}, {{1, {7, 1, 1, 0}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<double> got = CPUMeter::percent(c.prior, c.current);
        ASSERT_EQ(got.has_value(), c.percent.has_value()) << c.what;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.percent) << c.what;
        }
    }
}

TEST(HostSampler, ListsTheTreeEveryThirdCallAndComparesWithTheCallBefore) {
    FakeHost host;
    host.tree = std::set<std::int32_t>{10, 11};
    host.counters = {{10, {1, 0, 0, 1000}}, {11, {2, 0, 0, 500}}};
    HostSampler sampler(host.processes());
    HostUsage first = sampler.sampleNow(DeviceKind::simulator, "UDID");
    EXPECT_EQ(first, (HostUsage{{10, 11}, std::nullopt, 1500})) << "the first call has nothing to compare";

    host.tree = std::set<std::int32_t>{10, 11, 12}; // a new process the 2nd and 3rd calls do not see
    host.counters = {{10, {1, 1, 1, 1000}}, {11, {2, 1, 1, 700}}, {12, {3, 0, 1, 50}}};
    HostUsage second = sampler.sampleNow(DeviceKind::simulator, "UDID");
    // Pids 10 and 11 each used one CPU second in one second. Pid 12 is not in the remembered tree
    // yet, so its 50 bytes are missing from 1000 + 700.
    EXPECT_EQ(second.cpuPercent, 200);
    EXPECT_EQ(second.memoryBytes, 1700u);
    sampler.sampleNow(DeviceKind::simulator, "UDID");
    EXPECT_EQ(host.listings, 1);
    HostUsage fourth = sampler.sampleNow(DeviceKind::simulator, "UDID");
    EXPECT_EQ(host.listings, 2);
    EXPECT_EQ(fourth.pids, (std::set<std::int32_t>{10, 11, 12}));

    host.tree.reset(); // a failed listing keeps the last tree
    // These are calls 5 to 7. Listings fall on calls 1, 4 and 7, so the last round meets the
    // failure and call 8 still uses the old tree.
    for (int i = 0; i < 3; ++i) {
        sampler.sampleNow(DeviceKind::simulator, "UDID");
    }
    EXPECT_EQ(sampler.sampleNow(DeviceKind::simulator, "UDID").pids.size(), 3u);
}

// An empty tree is not kept for the next two calls, so a runtime that starts later is noticed on
// the next one.
TEST(HostSampler, ANotRunningRuntimeListsEveryCallAndPhonesAnswerEmpty) {
    FakeHost host;
    host.tree = std::set<std::int32_t>{};
    HostSampler sampler(host.processes());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sampler.sampleNow(DeviceKind::emulator, "emulator-5554"), HostUsage{});
    }
    EXPECT_EQ(host.listings, 3);

    HostSampler phone(host.processes());
    EXPECT_EQ(phone.sampleNow(DeviceKind::androidPhone, "R5"), HostUsage{});
    EXPECT_EQ(phone.sampleNow(DeviceKind::iPhone, "X"), HostUsage{});
    EXPECT_EQ(host.listings, 3) << "phones list nothing";
}

TEST(HostSampler, AProcessThatCannotBeReadDropsOutOfTheCall) {
    FakeHost host;
    host.tree = std::set<std::int32_t>{1, 2};
    host.counters = {{1, {1, 0, 0, 100}}};
    HostSampler sampler(host.processes());
    // Pid 2 is in the tree but has no counters, so it is missing from the pids as well as from the
    // memory sum.
    EXPECT_EQ(sampler.sampleNow(DeviceKind::emulator, "emulator-5554"), (HostUsage{{1}, std::nullopt, 100}));
    host.counters.clear();
    // With no readable process left, the memory value is absent, not zero.
    EXPECT_EQ(sampler.sampleNow(DeviceKind::emulator, "emulator-5554"), HostUsage{});
}

} // namespace
} // namespace obrisk
