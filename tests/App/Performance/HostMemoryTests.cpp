/*
 * Checks how host memory is read and sampled for Android emulators. The first two tests feed fixed
 * text to the static parsers, then try the live system's readings. The last one replaces the
 * process list, the footprints and the available bytes with lambdas over local variables, so a
 * change to a local shows up in a later snapshot. Its steps share one clock and one HostMemory, so
 * their order and the summed advances matter.
 */
#include "App/Control/MainLoop.h"
#include "App/Performance/HostMemory.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace obrisk::testing {
namespace {

TEST(HostMemory, ProcessLinesOfAnAVDsEmulator) {
    // The name must match as a whole, so Pixel_8_obrisk_slim is refused, and the first -avd
    // decides. The program must be a qemu-system one, and a pid that is no number or overflows 32
    // bits gives nothing.
    struct Case {
        std::string line;
        std::optional<std::int32_t> pid;
    } cases[] = {
        {"  812 /sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64 -netdelay none -avd Pixel_8 "
         "-qt-hide-window",
         812},
        {"812 /sdk/qemu-system-aarch64\t-avd   Pixel_8 -no-window", 812},
        {"812 /sdk/qemu-system-x86_64 -avd Pixel_8_obrisk_slim -x", std::nullopt},
        {"812 /sdk/qemu-system-x86_64 -avd Other -avd Pixel_8", std::nullopt},
        {"812 /sdk/qemu-system-x86_64 -avd", std::nullopt},
        {"812 /sdk/emulator -avd Pixel_8 -x", std::nullopt},
        {"812 /sdk/qemu-system-x86_64 -avd Pixel_8", 812},
        {"x12 /sdk/qemu-system-x86_64 -avd Pixel_8 -x", std::nullopt},
        {"99999999999 /sdk/qemu-system-x86_64 -avd Pixel_8 -x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HostMemory::emulatorPID(c.line, "Pixel_8"), c.pid) << c.line;
    }
}

TEST(HostMemory, ProcReadings) {
    // MemFree is passed over: 2048 kB becomes 2,097,152 bytes.
    EXPECT_EQ(HostMemory::availableFrom("MemTotal:  16000000 kB\nMemFree: 100 kB\nMemAvailable:   2048 kB\n"),
              2048u * 1024);
    EXPECT_FALSE(HostMemory::availableFrom("MemTotal: 1 kB\n"));
    // Anonymous, shared and swapped memory add up, 3000 + 1000 + 500 = 4500 kB; VmRSS counts only
    // when the split is absent.
    EXPECT_EQ(HostMemory::footprintFrom(
                  "VmRSS:\t 9000 kB\nRssAnon:\t 3000 kB\nRssShmem:\t 1000 kB\nVmSwap:\t 500 kB\n"),
              4500u * 1024);
    EXPECT_EQ(HostMemory::footprintFrom("VmRSS:\t 9000 kB\n"), 9000u * 1024) << "an older kernel";
    EXPECT_FALSE(HostMemory::footprintFrom(""));
    // This machine's own readings.
    HostMemory::System live = HostMemory::liveSystem(nullptr);
    EXPECT_GT(live.availableBytes(), 0u);
    // value_or(0) turns a missing reading into a failed check instead of an exception.
    EXPECT_GT(live.footprint(::getpid()).value_or(0), 0u);
    EXPECT_FALSE(live.footprint(-5));
}

TEST(HostMemory, SamplesAtMostEveryFifteenSecondsAndKeepsTheLargest) {
    MainLoop loop;
    int lists = 0;
    std::string processes =
        "10 /sdk/qemu-system-x86_64 -avd Pixel_8 -no-window\n\n"
        "11 /sdk/qemu-system-x86_64 -avd Lean -no-window\n"
        "12 /sdk/qemu-system-x86_64 -avd Twice -x\n13 /sdk/qemu-system-x86_64 -avd Twice -x\n";
    // Were pid 12 or 13 measured, its 9'000 would displace the 3'000 expected for
    // android:standard.
    std::map<std::int32_t, std::uint64_t> footprints{{10, 3'000}, {11, 1'000}, {12, 9'000}, {13, 9'000}};
    bool listFails = false;
    HostMemory::System system;
    system.processList = [&]() -> boost::asio::awaitable<std::string> {
        ++lists;
        // The co_return below makes this a coroutine, so the throw surfaces when the list is
        // awaited.
        if (listFails) {
            throw std::runtime_error("ps: killed");
        }
        co_return processes;
    };
    system.footprint = [&](std::int32_t pid) -> std::optional<std::uint64_t> { return footprints.at(pid); };
    std::uint64_t available = 5'000;
    system.availableBytes = [&] { return available; };
    HostMemory memory(loop.clock, system);
    std::vector<HostMemory::Emulator> emulators{{"avd:Pixel_8", true},
                                                {"avd:Lean", true},
                                                {"avd:Twice", true},
                                                {"avd:Stopped", false},
                                                {"sim:X", true}};
    // An AVD without an entry here is measured as standard, as Pixel_8 is.
    std::map<std::string, std::string> profiles{{"avd:Lean", "slim"}};

    DevicePoolMemory first = loop.await(memory.snapshot(emulators, profiles));
    EXPECT_EQ(first.measuredBytes,
              (std::map<std::string, std::uint64_t>{{"android:standard", 3'000}, {"android:slim", 1'000}}))
        << "two emulators of one AVD are not measured";
    EXPECT_EQ(first.availableBytes, 5'000u);

    loop.advance(10s);
    available = 4'000;
    footprints[10] = 8'000;
    memory.critical = true;
    DevicePoolMemory second = loop.await(memory.snapshot(emulators, profiles));
    EXPECT_EQ(lists, 1) << "10 s later: no new process list";
    EXPECT_EQ(second.availableBytes, 4'000u) << "but fresh available bytes";
    EXPECT_TRUE(second.critical);
    EXPECT_EQ(second.measuredBytes.at("android:standard"), 3'000u);

    // Now 15 s after the first list: the snapshot at 10 s did not restart the interval, and
    // exactly 15 s is enough.
    loop.advance(5s);
    EXPECT_EQ(loop.await(memory.snapshot(emulators, profiles)).measuredBytes.at("android:standard"), 8'000u);
    footprints[10] = 2'000;
    loop.advance(15s);
    EXPECT_EQ(loop.await(memory.snapshot(emulators, profiles)).measuredBytes.at("android:standard"), 8'000u)
        << "a smaller footprint leaves the largest";

    // A failing list is not asked again for 15 s and leaves the measurements.
    listFails = true;
    loop.advance(15s);
    EXPECT_EQ(loop.await(memory.snapshot(emulators, profiles)).measuredBytes.size(), 2u);
    loop.advance(5s);
    loop.await(memory.snapshot(emulators, profiles));
    // Lists ran at 0, 15, 30 and 45 s; the failed one at 45 s counts, so 50 s is too early for a
    // fifth.
    EXPECT_EQ(lists, 4);
}

} // namespace
} // namespace obrisk::testing
