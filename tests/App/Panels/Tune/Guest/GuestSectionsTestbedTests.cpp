// The guest CPU and guest memory sections reading a booted stand-in emulator: the emulator's guest
// readings go through Debian's adb to its Android face, behind the guest's identity checks, and the
// real perfprobe parses what the guest answered, as the app's own emulator service reads them.

#include "App/Panels/Tune/Guest/EmulatorGuestCPUState.h"
#include "App/Panels/Tune/Guest/EmulatorGuestMemoryState.h"

#include "App/Panels/Tune/LeanStandInEmulator.h"
#include "Devices/Android/Guest/EmulatorGuest.h"
#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

const fs::path binaries = OBRISK_BIN_DIR;

// The emulator service's guest readings as the app reads them, with this build's adb and perfprobe.
class BridgeGuestReadings final : public EmulatorPerformance {
public:
    BridgeGuestReadings(fs::path adb, fs::path perfprobe)
        : adb_(std::move(adb)), perfprobe_(std::move(perfprobe)) { }

    boost::asio::awaitable<GuestReading> guestCPU(AgentTarget row) override {
        EmulatorGuest::Health health = co_await EmulatorGuestCPU::read(tools(), target(row));
        co_return GuestReading{health.bootID.lowerText(), std::move(health.report)};
    }
    boost::asio::awaitable<GuestReading> guestMemory(AgentTarget row) override {
        EmulatorGuest::Health health = co_await EmulatorGuestMemory::read(tools(), target(row));
        co_return GuestReading{health.bootID.lowerText(), std::move(health.report)};
    }
    boost::asio::awaitable<GuestReading> guestHealth(AgentTarget) override {
        throw std::logic_error("unused");
    }
    boost::asio::awaitable<Profile> profile(std::string) override { throw std::logic_error("unused"); }
    boost::asio::awaitable<std::string> watch(std::string, std::string) override {
        throw std::logic_error("unused");
    }
    boost::asio::awaitable<void> change(std::string, std::string, bool, std::optional<std::string>) override {
        throw std::logic_error("unused");
    }

private:
    GuestTools tools() const { return GuestTools(std::make_shared<SystemProcessRunner>(), adb_, perfprobe_); }
    static DeviceTarget target(const AgentTarget& row) {
        return DeviceTarget::make(
            row.record.id, DeviceKind::emulator, row.deviceID, row.record.name, row.record.detail,
            row.record.state == ControlDeviceState::ready ? DeviceAvailability::ready()
                                                          : DeviceAvailability::stopped());
    }

    fs::path adb_;
    fs::path perfprobe_;
};

class GuestSectionsOnStandInEmulator : public ::testing::Test {
protected:
    void SetUp() override { emulator.start("tune-guest"); }
    void TearDown() override { emulator.stop(); }

    LeanStandInEmulator emulator;
};

// Each section's button reads the booted guest once: the CPU report names its capacity (whole guest
// cores) and threads, the memory report its totals and system_server as the largest process; a
// stopped row fails with the service's own text.
TEST_F(GuestSectionsOnStandInEmulator, BothSectionsReadTheBootedGuestThroughTheBridge) {
    LoopMainExecutor main;
    auto guest = std::make_shared<BridgeGuestReadings>(emulator.adb, binaries / "perfprobe");

    EmulatorGuestCPUState cpu(main.executor(), guest, emulator.running());
    cpu.read();
    ASSERT_TRUE(main.runUntil([&] { return !cpu.reading(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(cpu.report()) << cpu.error().value_or("");
    EXPECT_EQ(cpu.report()->capacityPercent % 100, 0);
    EXPECT_GT(cpu.report()->capacityPercent, 0);
    EXPECT_FALSE(EmulatorGuestCPUState::threads(*cpu.report()).empty());
    EXPECT_LE(EmulatorGuestCPUState::threads(*cpu.report()).size(), EmulatorGuestCPUState::shownThreads);
    EXPECT_EQ(cpu.buttonTitle(), "Refresh guest CPU");

    EmulatorGuestMemoryState memory(main.executor(), guest, emulator.running());
    memory.read();
    ASSERT_TRUE(main.runUntil([&] { return !memory.reading(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(memory.report()) << memory.error().value_or("");
    EXPECT_GT(memory.report()->totalBytes, memory.report()->freeBytes);
    const auto processes = EmulatorGuestMemoryState::processes(*memory.report());
    ASSERT_FALSE(processes.empty());
    EXPECT_EQ(processes.front().label, "system_server");

    DeviceTarget stopped = emulator.running();
    stopped.availability = DeviceAvailability::stopped();
    EmulatorGuestMemoryState notRunning(main.executor(), guest, stopped);
    notRunning.read();
    ASSERT_TRUE(main.runUntil([&] { return !notRunning.reading(); }, std::chrono::seconds(60)));
    EXPECT_EQ(notRunning.error(), std::string(EmulatorGuestMemory::notRunning));
    EXPECT_FALSE(notRunning.report());
}

} // namespace
} // namespace obrisk
