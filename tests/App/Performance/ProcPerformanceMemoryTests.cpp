// Process readings from /proc: finding a device's runtime among the processes, the groups' order
// and sums, runtimes that overlap, and a live sample and fleet pass against a real stand-in runtime.
// Also the checks of an enrolled simulator device set's folder.

#include "App/Control/FakeAgentModel.h"
#include "App/Control/MainLoop.h"
#include "App/Performance/ProcPerformanceMemory.h"
#include "App/Services/SimulatorDeviceSet.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

namespace obrisk::testing {
namespace {

namespace fs = std::filesystem;
using Entry = ProcPerformanceMemory::Entry;

const std::string udid = "0B8F5C2E-AAAA-4000-8000-00000000000A";
// The live tests' stand-in runtime carries an identifier of its own process: a listing that shows two
// runtimes of one identifier (test processes running side by side) rightly resolves to neither.
const std::string liveUdid = [] {
    char text[40];
    std::snprintf(text, sizeof text, "0B8F5C2E-AAAA-4000-8000-%012X", unsigned(::getpid()));
    return std::string(text);
}();

TEST(ProcPerformanceMemoryRules, SizesReadInBinaryUnits) {
    const std::pair<std::uint64_t, const char*> cases[] = {{0, "0 MiB"},
                                                           {536870912, "512 MiB"},
                                                           {1073741823, "1024 MiB"},
                                                           {1073741824, "1.00 GiB"},
                                                           {1610612736, "1.50 GiB"}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(PerformanceMemory::displaySize(bytes), text) << bytes;
    }
}

TEST(ProcPerformanceMemoryRules, AFootprintIsSteadyAfterFiveAgreeingReadings) {
    constexpr std::uint64_t MiB = 1048576;
    PerformanceMemory::ComparisonWindow window;
    for (std::uint64_t reading : {1000, 1010, 1020, 1030}) {
        window.record(reading * MiB);
    }
    EXPECT_FALSE(window.median()) << "four readings are not enough";
    window.record(1040 * MiB);
    EXPECT_EQ(window.median(), 1020 * MiB);
    window.record(std::nullopt);
    EXPECT_TRUE(window.readings.empty()) << "a missing reading starts again";

    struct Case {
        std::vector<std::uint64_t> readings;
        bool steady;
    };
    const Case cases[] = {
        {{1024 * MiB, 1024 * MiB, 1024 * MiB, 1024 * MiB, 1153 * MiB}, false}, // 129 MiB apart
        {{8589934592, 8589934592, 8589934592, 8589934592 - 257698035, 8589934592}, true},
        {{8589934592, 8589934592, 8589934592, 8589934592 - 257698036, 8589934592}, false},
        {{1, 2, 3, 4, 5, 6}, true}, // the oldest dropped
    };
    for (const Case& c : cases) {
        PerformanceMemory::ComparisonWindow w;
        for (std::uint64_t reading : c.readings) {
            w.record(reading);
        }
        EXPECT_EQ(w.readings.size(), 5u);
        EXPECT_EQ(w.median().has_value(), c.steady) << c.readings.back();
    }
}

TEST(ProcPerformanceMemoryRules, DescendantsSurviveCyclesAndMissingRoots) {
    std::vector<Entry> entries{{10, 1, "a"}, {11, 10, "b"}, {12, 11, "c"}, {13, 12, "d"}, {11, 13, "loop"}};
    EXPECT_EQ(ProcPerformanceMemory::descendants(10, entries), (std::set<std::int32_t>{10, 11, 12, 13}));
    EXPECT_EQ(ProcPerformanceMemory::descendants(99, entries), (std::set<std::int32_t>{99}));
}

TEST(ProcPerformanceMemoryRules, SimulatorRootsAreFoundByTheirDevice) {
    const std::string bootstrap = "/Devices/" + udid + "/data/var/run/launchd_bootstrap.plist";
    const std::string lower = "0b8f5c2e-aaaa-4000-8000-00000000000a";
    struct Case {
        std::vector<Entry> entries;
        std::string udid;
        std::optional<std::int32_t> root;
    };
    const std::vector<Case> cases{
        {{{5, 1, "/sim/launchd_sim " + bootstrap}}, lower, 5},
        {{{5, 1, "launchd_sim -x /My Devices/" + udid + "/data/var/run/launchd_bootstrap.plist"}}, udid, 5},
        {{{6, 1, "/opt/testbed-simulatord --set /sets/a --udid " + lower}}, udid, 6},
        {{{5, 1, "/sim/launchd_sim " + bootstrap}, {6, 1, "/sim/launchd_sim " + bootstrap}},
         udid,
         std::nullopt},
        {{{5, 1, "/sim/launchd_sim " + bootstrap + ".old"}}, udid, std::nullopt},
        {{{5, 1, "/bin/cat " + bootstrap}}, udid, std::nullopt},
        {{{6, 1, "testbed-simulatord --udid " + udid}}, "not-a-uuid", std::nullopt},
        {{{7, 1, " \t/opt/testbed-simulatord --udid " + udid}}, udid, 7},
        {{{7, 1, " \t "}}, udid, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProcPerformanceMemory::simulatorRoot(c.udid, c.entries), c.root)
            << c.entries.front().command;
    }
}

TEST(ProcPerformanceMemoryRules, EmulatorsAreFoundByTheirConsolePort) {
    // Process 25 runs in a network of its own.
    auto here = [](std::int32_t pid) { return pid != 25; };
    std::vector<Entry> entries{
        {20, 1, "/sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64 -netdelay none -port 5554 -avd A"},
        {21, 1, "/sdk/emulator/emulator -avd B -port 5556 -no-window"},
        {22, 1, "/usr/bin/grep -port 5558 x"},
        {23, 1, "/sdk/emulator/emulator -port 5560"},
        {25, 1, "/elsewhere/emulator -avd Z -port 5556"},
    };
    EXPECT_EQ(ProcPerformanceMemory::emulatorProcess("emulator-5554", entries, here), 20);
    EXPECT_EQ(ProcPerformanceMemory::emulatorProcess("emulator-5556", entries, here), 21);
    EXPECT_EQ(ProcPerformanceMemory::emulatorProcess("emulator-5558", entries, here), std::nullopt);
    EXPECT_EQ(ProcPerformanceMemory::emulatorProcess("emulator-5560", entries, here), 23);
    EXPECT_EQ(ProcPerformanceMemory::emulatorProcess("emulator-0", entries, here), std::nullopt);
    EXPECT_EQ(ProcPerformanceMemory::emulatorProcess("5554", entries, here), std::nullopt);
    entries.push_back({24, 1, "/other/qemu-system-aarch64 -port 5554 -avd C"});
    EXPECT_EQ(ProcPerformanceMemory::emulatorProcess("emulator-5554", entries, here), std::nullopt)
        << "two match";
}

TEST(ProcPerformanceMemoryRules, GroupsSortByFootprintAndSumWhatWasMeasured) {
    using Process = PerformanceMemory::Process;
    auto group =
        ProcPerformanceMemory::sorted({Process{1, "a", 5, 2.0}, Process{2, "b", std::nullopt, std::nullopt},
                                       Process{3, "c", 5, std::nullopt}, Process{4, "d", 9, 1.0}});
    std::vector<std::int32_t> order;
    for (const Process& process : group.processes) {
        order.push_back(process.id);
    }
    EXPECT_EQ(order, (std::vector<std::int32_t>{4, 3, 1, 2}));
    EXPECT_EQ(group.bytes(), 19u);
    EXPECT_EQ(group.missing(), 1);
    EXPECT_EQ(group.cpuPercent(), 3.0);
    EXPECT_EQ(group.missingCPU(), 2);
    PerformanceMemory::Group empty;
    EXPECT_EQ(empty.bytes(), std::nullopt);
    EXPECT_EQ(empty.cpuPercent(), std::nullopt);
    EXPECT_EQ(empty.missing(), 0);
}

TEST(ProcPerformanceMemoryRules, OnlyExclusiveRuntimesAreCounted) {
    auto kept = ProcPerformanceMemory::exclusiveRuntimes(
        {{"sim:a", {10, 11}}, {"sim:b", {11, 12}}, {"avd:c", {20}}, {"avd:app", {30, 1}}}, 1);
    EXPECT_EQ(kept, (std::map<std::string, std::set<std::int32_t>>{{"avd:c", {20}}}));
}

TEST(ProcPerformanceMemoryRules, CPUPercentNeedsTheSameProcessAndForwardTime) {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    ProcPerformanceMemory::Counters earlier{7, 100, Clock::TimePoint{std::chrono::seconds(1)}, 0};
    ProcPerformanceMemory::Counters later{7, std::uint64_t(100 + ticks / 2),
                                          Clock::TimePoint{std::chrono::seconds(2)}, 0};
    // Half a second of CPU in one second of time.
    EXPECT_DOUBLE_EQ(*ProcPerformanceMemory::cpuPercent(earlier, later),
                     double(ticks / 2) * 100 / double(ticks));
    later.start = 8;
    EXPECT_EQ(ProcPerformanceMemory::cpuPercent(earlier, later), std::nullopt) << "a reused pid";
    later.start = 7;
    later.readAt = earlier.readAt;
    EXPECT_EQ(ProcPerformanceMemory::cpuPercent(earlier, later), std::nullopt);
}

// A process that looks like the testbed daemon of `liveUdid` to the process listing.
// By default it holds four megabytes; `program` replaces what it runs under the daemon's name.
class StandInRuntime {
public:
    explicit StandInRuntime(std::string program = "perl -e 'my $x = \"y\" x 4000000; sleep 60'") {
        const bool holdsFourMegabytes = program.starts_with("perl");
        std::string script =
            "exec -a /opt/testbed/testbed-simulatord " + program + " -- --set /sets/a --udid " + liveUdid;
        std::vector<std::string> arguments{"/bin/bash", "-c", script};
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid, "/bin/bash", nullptr, nullptr, argv.data(), environ), 0);
        // Ready once the listing names it as the runtime and it holds its four megabytes (on a busy
        // machine perl may not have built its string yet when the listing first shows it).
        // A minute at most: beside the whole sanitised suite ten seconds were once not enough.
        for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
             std::chrono::steady_clock::now() < end;) {
            if (ProcPerformanceMemory::simulatorRoot(liveUdid, ProcPerformanceMemory::listing()) == pid &&
                (!holdsFourMegabytes || residentBytes() > 4'000'000u)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::uint64_t residentBytes() const {
        std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
        std::uint64_t size = 0, resident = 0;
        statm >> size >> resident;
        return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    }
    ~StandInRuntime() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t pid = 0;
};

TEST(ProcPerformanceMemoryLive, ASampleCountsTheRuntimeApartFromTheAppsChildren) {
    StandInRuntime runtime;
    MainLoop loop;
    ProcPerformanceMemory memory(loop.clock);
    AgentTarget row = FakeAgentModel::row("sim:" + liveUdid, ControlDeviceKind::simulator,
                                          ControlDeviceState::ready, liveUdid);
    PerformanceMemory::Sample sample = loop.await(memory.sample(row));
    ASSERT_TRUE(sample.runtime);
    ASSERT_EQ(sample.runtime->processes.size(), 1u);
    EXPECT_EQ(sample.runtime->processes[0].id, runtime.pid);
    EXPECT_GT(sample.runtime->bytes().value_or(0), 4'000'000u) << "the stand-in holds four megabytes";
    for (const auto& process : sample.helpers.processes) {
        EXPECT_NE(process.id, runtime.pid) << "a runtime the app started is not one of its helpers";
    }
    EXPECT_GT(sample.app.value_or(0), 0u);

    row.record.state = ControlDeviceState::stopped;
    EXPECT_FALSE(loop.await(memory.sample(row)).runtime);
    AgentTarget phone =
        FakeAgentModel::row("android:R", ControlDeviceKind::androidPhone, ControlDeviceState::ready, "R");
    EXPECT_FALSE(loop.await(memory.sample(phone)).runtime);
}

// A sample keeps the runtime's root it found only while that same process runs that same program: a
// root that was stopped and started again, or that became another program, is looked for again.
TEST(ProcPerformanceMemoryLive, ASampleFollowsTheRuntimeAcrossARestartAndAnotherProgram) {
    MainLoop loop;
    ProcPerformanceMemory memory(loop.clock);
    AgentTarget row = FakeAgentModel::row("sim:" + liveUdid, ControlDeviceKind::simulator,
                                          ControlDeviceState::ready, liveUdid);
    auto runtimeIDs = [&] {
        std::vector<std::int32_t> ids;
        if (auto runtime = loop.await(memory.sample(row)).runtime) {
            for (const auto& process : runtime->processes) {
                ids.push_back(process.id);
            }
        }
        return ids;
    };
    {
        StandInRuntime first;
        EXPECT_EQ(runtimeIDs(), std::vector<std::int32_t>{first.pid});
    }
    PrivateFolder folder{"runtime-exec"};
    const std::string go = (folder.path() / "go").string();
    const std::string became = (folder.path() / "became").string();
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(became.c_str(), 0600), 0);
    // Its root waits for a line, then becomes perl under the same pid, which says so once it runs.
    const std::string program = (folder.path() / "became.pl").string();
    std::ofstream(program) << "open(my $f, '>', $ARGV[0]) or die; close $f; sleep 60;\n";
    StandInRuntime second("bash -c 'read -r line < " + go + "; exec perl " + program + " " + became + "'");
    EXPECT_EQ(runtimeIDs(), std::vector<std::int32_t>{second.pid}) << "the restarted runtime";
    std::ofstream(go) << "go\n";
    std::string said;
    std::ifstream(became) >> said; // until perl has opened and closed it
    EXPECT_EQ(runtimeIDs(), std::vector<std::int32_t>{}) << "a root that runs another program is none";
}

// The app's helpers are found under whichever of its threads started them, with their children, each
// under its own name as the kernel holds it (the status file escapes a backslash).
TEST(ProcPerformanceMemoryLive, HelpersStartedByAnyThreadAreFoundWithTheirChildrenAndNames) {
    const std::string name = "a\\b c";
    PrivateFolder folder{"helper-ready"};
    const std::string ready = (folder.path() / "ready").string();
    ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
    // The child says it is ready once it runs as perl: until its exec it bears its parent's name.
    const std::string program = (folder.path() / "ready.pl").string();
    std::ofstream(program)
        << "open(my $f, '>', $ARGV[0]) or die; print $f \"ready\\n\"; close $f; sleep 60;\n";
    std::promise<pid_t> started;
    std::promise<void> finished;
    std::thread spawner([&] {
        // It names itself before it starts the child.
        std::string script =
            "printf 'a\\\\b c' > /proc/self/comm; perl '" + program + "' '" + ready + "' & wait";
        std::vector<char*> argv{const_cast<char*>("bash"), const_cast<char*>("-c"), script.data(), nullptr};
        // A group of its own, so that it goes with its child.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        pid_t pid = 0;
        if (::posix_spawn(&pid, "/bin/bash", nullptr, &attributes, argv.data(), environ) != 0) {
            pid = 0;
        }
        posix_spawnattr_destroy(&attributes);
        started.set_value(pid);
        // The thread stays while the sample runs, so the helper is still listed as its child.
        finished.get_future().wait();
    });
    const pid_t helper = started.get_future().get();
    struct Ended {
        pid_t helper;
        std::promise<void>& finished;
        std::thread& spawner;
        ~Ended() {
            if (helper > 0) {
                ::kill(-helper, SIGKILL);
                ::waitpid(helper, nullptr, 0);
            }
            finished.set_value();
            spawner.join();
        }
    } ended{helper, finished, spawner};
    ASSERT_GT(helper, 0);
    std::string said;
    std::ifstream(ready) >> said;
    ASSERT_EQ(said, "ready");
    std::string children;
    std::ifstream("/proc/" + std::to_string(helper) + "/task/" + std::to_string(helper) + "/children") >>
        children;
    ASSERT_FALSE(children.empty());
    MainLoop loop;
    ProcPerformanceMemory memory(loop.clock);
    AgentTarget phone =
        FakeAgentModel::row("android:R", ControlDeviceKind::androidPhone, ControlDeviceState::ready, "R");
    PerformanceMemory::Sample sample = loop.await(memory.sample(phone));
    std::map<std::int32_t, std::string> helpers;
    for (const auto& process : sample.helpers.processes) {
        helpers[process.id] = process.name;
    }
    EXPECT_EQ(helpers[helper], name);
    EXPECT_EQ(helpers[std::stoi(children)], "perl");
    EXPECT_FALSE(helpers.contains(::getpid()));
}

TEST(ProcPerformanceMemoryLive, AFleetPassReadsFootprintAndCPUOfEachRuntime) {
    StandInRuntime runtime;
    MainLoop loop;
    ProcPerformanceMemory memory(loop.clock);
    AgentTarget row = FakeAgentModel::row("sim:" + liveUdid, ControlDeviceKind::simulator,
                                          ControlDeviceState::ready, liveUdid);
    AgentTarget twin = row;
    twin.record.id = "sim:twin";
    auto pending = loop.start(memory.fleet({row}));
    loop.step(ProcPerformanceMemory::cpuWindow);
    PerformanceMemory::Fleet fleet = loop.finish(pending);
    ASSERT_TRUE(fleet.runtimes.contains(row.record.id));
    const PerformanceMemory::Group& group = fleet.runtimes.at(row.record.id);
    EXPECT_EQ(group.missing(), 0);
    EXPECT_EQ(group.missingCPU(), 0);
    EXPECT_GE(group.cpuPercent().value_or(-1), 0.0);
    ASSERT_EQ(fleet.app.processes.size(), 1u);
    EXPECT_TRUE(fleet.app.processes[0].cpuPercent);

    // Two rows that resolve to the same runtime are both left out, and it is nobody's helper.
    auto shared = loop.start(memory.fleet({row, twin}));
    loop.step(ProcPerformanceMemory::cpuWindow);
    PerformanceMemory::Fleet overlapping = loop.finish(shared);
    EXPECT_TRUE(overlapping.runtimes.empty());
    for (const auto& process : overlapping.helpers.processes) {
        EXPECT_NE(process.id, runtime.pid);
    }

    // A caller that leaves between the two readings ends the pass at once, on no clock.
    std::stop_source leaving;
    auto left = loop.start(memory.fleet({row}, leaving.get_token()));
    ASSERT_TRUE(loop.main.runUntil([&] { return loop.clock.sleeperCount() > 0; }, MainLoop::kGuard));
    leaving.request_stop();
    EXPECT_THROW(loop.finish(left), Cancelled);
}

TEST(ProcPerformanceMemoryLive, TheHostSamplerMeasuresTheRuntimeThroughProc) {
    StandInRuntime runtime;
    VirtualClock clock;
    HostSampler sampler(ProcPerformanceMemory::hostProcesses(clock));
    HostUsage first = sampler.sampleNow(DeviceKind::simulator, liveUdid);
    EXPECT_EQ(first.pids, std::set<std::int32_t>{runtime.pid});
    EXPECT_GT(first.memoryBytes.value_or(0), 4'000'000u) << "the stand-in holds four megabytes";
    EXPECT_FALSE(first.cpuPercent) << "nothing to compare yet";
    clock.advance(std::chrono::seconds(1));
    HostUsage second = sampler.sampleNow(DeviceKind::simulator, liveUdid);
    EXPECT_GE(second.cpuPercent.value_or(-1), 0.0);
    HostSampler other(ProcPerformanceMemory::hostProcesses(clock));
    EXPECT_EQ(other.sampleNow(DeviceKind::simulator, "8F1B2C3D-0000-4000-8000-000000000000"), HostUsage{})
        << "a simulator that is not running costs nothing";
}

// The text of a refusal, for table tests of the set checks.
std::string setCheck(const std::string& path,
                     const std::optional<ControlSimulatorSet>& expected = std::nullopt) {
    try {
        return SimulatorDeviceSet::check(
                   path, expected,
                   [](std::string text) { return std::make_exception_ptr(std::runtime_error(text)); })
            .scope.path;
    } catch (const std::exception& error) {
        return error.what();
    }
}

// The listing reads each file in pieces until one comes back short: a command line that ends on a
// piece's edge, or runs past one, comes back whole. Kernel threads are named as `ps` names them.
TEST(ProcPerformanceMemoryLive, TheListingReadsLongCommandLinesWholeAndNamesKernelThreads) {
    struct Spawned {
        pid_t pid = 0;
        ~Spawned() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    };
    // The command lines' bytes, with their NULs: 8192 (two whole pieces) and 6000.
    for (std::size_t name : {std::size_t(8192 - 4), std::size_t(6000 - 4)}) {
        std::string program = "/" + std::string(name - 1, 'p');
        std::string seconds = "60";
        // `sleep` under that name as its first word; posix_spawnp returns once the child has run it,
        // so the listing already shows it.
        std::vector<char*> argv{program.data(), seconds.data(), nullptr};
        Spawned spawned;
        ASSERT_EQ(::posix_spawnp(&spawned.pid, "sleep", nullptr, nullptr, argv.data(), environ), 0);
        std::optional<Entry> listed;
        for (const Entry& entry : ProcPerformanceMemory::listing()) {
            if (entry.pid == spawned.pid) {
                listed = entry;
            }
        }
        ASSERT_TRUE(listed) << name;
        EXPECT_EQ(listed->command, program + " 60") << name;
        EXPECT_EQ(listed->name, "sleep");
    }
    for (const Entry& entry : ProcPerformanceMemory::listing()) {
        if (entry.parent == 2) { // the kernel's threads, where this view of /proc shows them
            EXPECT_EQ(entry.command, "[" + entry.name + "]");
        }
    }
}

TEST(SimulatorDeviceSetCheck, FoldersThatAreSetsAndFoldersThatAreNot) {
    PrivateFolder root{"sets"};
    const fs::path set = fs::canonical(root.path()) / "set";
    fs::create_directories(set / udid);
    std::ofstream(set / "device_set.plist.sb-1234") << "";
    fs::create_symlink(set, root.path() / "link");
    const std::string notOwned(SimulatorDeviceSet::notOwned);
    const std::string changed(SimulatorDeviceSet::changed);

    for (const std::string& spelling : {set.string(), set.string() + "/", (set / "." / udid / "..").string(),
                                        (root.path() / "link").string()}) {
        EXPECT_EQ(setCheck(spelling), set.string()) << spelling;
    }
    EXPECT_EQ(setCheck((set / "missing").string()), notOwned);
    EXPECT_EQ(setCheck("relative/set"), notOwned);
    std::ofstream(root.path() / "file") << "x";
    EXPECT_EQ(setCheck((root.path() / "file").string()), notOwned);

    std::ofstream(set / ".DS_Store") << "";
    EXPECT_EQ(setCheck(set.string()), changed) << "a foreign entry in a set without its marker";
    std::ofstream(set / "device_set.plist") << "<plist/>";
    EXPECT_EQ(setCheck(set.string()), set.string()) << "the marker vouches for the folder";
    fs::remove(set / "device_set.plist");
    fs::create_directory(set / "device_set.plist");
    EXPECT_EQ(setCheck(set.string()), changed);
    fs::remove(set / "device_set.plist");
    fs::remove(set / ".DS_Store");

    const ControlSimulatorSet scope =
        SimulatorDeviceSet::check(set.string(), std::nullopt, [](std::string text) {
            return std::make_exception_ptr(std::runtime_error(text));
        }).scope;
    EXPECT_EQ(setCheck(set.string(), scope), set.string());
    fs::rename(set, root.path() / "old");
    fs::create_directories(set);
    EXPECT_EQ(setCheck(set.string(), scope), changed) << "the same path, another folder";
}

} // namespace
} // namespace obrisk::testing
