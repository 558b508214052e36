#include "DeviceManagement/EmulatorConsole.h"
#include "EmulatorLookalike.h"
#include "Runtime/ProcStat.h"
#include "SpawnedChild.h"
#include "SystemPort.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace obrisk {
namespace {

using Lines = std::vector<std::string>;

TEST(EmulatorConsole, LinesAreCutAtEveryLineBreakTrimmedAndNeverEmpty) {
    struct Case {
        std::string text;
        Lines lines;
    };
    const Case cases[] = {
        {"  first\r\n\r\nsecond  ", {"first", "second"}},
        {" \t \r\n ", {}},
        {"", {}},
        {"Pixel_8\nOK\n", {"Pixel_8", "OK"}},
        {"Pixel_8\r\nOK\r\n", {"Pixel_8", "OK"}},
        {"a\rb\xC2\x85"
         "c\xE2\x80\xA8"
         "d\xE2\x80\xA9"
         "e",
         {"a", "b", "c", "d", "e"}},
        // A no-break space at an end is white space too; one inside a line stays.
        {"\xC2\xA0"
         "my avd\xC2\xA0\n",
         {"my avd"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(consoleLines(c.text), c.lines) << c.text;
    }
}

TEST(EmulatorConsole, OnlyTheLastTwoLinesNameTheAVD) {
    EXPECT_TRUE(namesAVD("Pixel_8\r\nOK\r\n", "Pixel_8"));
    EXPECT_TRUE(namesAVD("Android Console: type 'help'\r\nOK\r\nPixel_8\r\nOK\r\n", "Pixel_8"));
    EXPECT_FALSE(namesAVD("Other\r\nOK\r\n", "Pixel_8"));
    EXPECT_FALSE(namesAVD("Pixel_8\r\n", "Pixel_8"));
    EXPECT_FALSE(namesAVD("Pixel_8\r\nKO: unknown command\r\n", "Pixel_8"));
    EXPECT_FALSE(namesAVD("OK\r\n", "OK"));
}

TEST(EmulatorConsole, BootReadinessReadsTheProbeByItsLines) {
    struct Case {
        std::string output;
        BootReadiness readiness;
    };
    const Case cases[] = {
        {"", BootReadiness::booting},
        {"boot_completed=\nService package: found\nService activity: found\n", BootReadiness::booting},
        {"boot_completed=0\n", BootReadiness::booting},
        {"boot_completed=1\nService package: found\nService activity: found\n", BootReadiness::ready},
        // Empty lines and carriage returns of the shell never change the answer.
        {"\r\nboot_completed=1\r\n\r\nService package: found\r\n\nService activity: found\r\n\n",
         BootReadiness::ready},
        {"boot_completed=1\nService package: found\nService activity: not found\n",
         BootReadiness::servicesPending},
        {"boot_completed=1\n", BootReadiness::servicesPending},
        {"boot_completed=1\nService activity: found\nService package: found\n",
         BootReadiness::servicesPending},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bootReadiness(c.output), c.readiness) << c.output;
    }
}

TEST(EmulatorConsole, TheEmulatorProcessIsTheOneLauncherOrEngineOnTheSerialsPort) {
    const std::string listing = "  PID COMMAND\n"
                                "  1 /sbin/init\n"
                                "812 /sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64 -avd A -port 5554\n"
                                "813 /usr/bin/emulator-old -avd B -port 5556\n"
                                "814 /sdk/emulator/emulator -avd C -port 5558 -grpc 8558\n"
                                "815 /x/qemu-system-aarch64 -port\n"
                                "816 /x/qemu-system-aarch64 -avd D -port 05560\n"
                                "817 /x/qemu-system-aarch64 -port 5562 -port 5564\n"
                                "818 /sdk/emulator/emulator -avd E -port 5566\n"
                                "819 /sdk/emulator/emulator -avd F -port 5566\n";
    struct Case {
        std::string serial;
        std::optional<std::int32_t> pid;
    };
    const Case cases[] = {
        {"emulator-5554", 812},          {"emulator-5556", std::nullopt}, {"emulator-5558", 814},
        {"emulator-5560", std::nullopt}, {"emulator-5564", std::nullopt}, {"emulator-5566", std::nullopt},
        {"emulator-0", std::nullopt},    {"emulator-", std::nullopt},     {"emulator-x", std::nullopt},
        {"R5CT1234", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(emulatorProcessID(c.serial, listing, [](std::int32_t) { return true; }), c.pid) << c.serial;
    }
}

// Every process of the machine is in the listing, emulators of other networks too: one on the same
// console port in a network namespace of its own is not what that port reaches here, so this
// network's emulator is still the serial's one process. Told apart by the port alone, the two would
// leave the serial without a process.
TEST(EmulatorConsole, AnEmulatorOnTheSamePortInAnotherNetworkIsNotTheSerialsProcess) {
    const int port = testing::systemPort();
    const std::string serial = "emulator-" + std::to_string(port);
    testing::EmulatorLookalike ours(port, testing::EmulatorLookalike::Network::thisOne);
    ASSERT_TRUE(ours.running()) << ours.why();
    testing::EmulatorLookalike theirs(port, testing::EmulatorLookalike::Network::ownOne);
    if (!theirs.running()) {
        GTEST_SKIP() << "no network namespace can be made here: " << theirs.why();
    }
    const testing::ChildResult listed = testing::runChild("/bin/ps", {"-ww", "-axo", "pid=,command="});
    ASSERT_EQ(listed.status, 0) << listed.err;

    EXPECT_EQ(emulatorProcessID(serial, listed.out, sharesThisNetwork), ours.pid()) << listed.out;
    EXPECT_EQ(emulatorProcessID(serial, listed.out, [](std::int32_t) { return true; }), std::nullopt)
        << "both are on the port";
    EXPECT_TRUE(sharesThisNetwork(::getpid()));
    EXPECT_FALSE(sharesThisNetwork(theirs.pid()));
    EXPECT_FALSE(sharesThisNetwork(0)) << "no such process";
}

} // namespace
} // namespace obrisk
