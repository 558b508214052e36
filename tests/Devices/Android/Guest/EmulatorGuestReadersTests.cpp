#include "Devices/Android/Guest/EmulatorGuestReports.h"
#include "Devices/Android/Guest/EmulatorGuestTrim.h"

#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "GuestFailureText.h"
#include "Runtime/JSONCoding.h"
#include "StandInTool.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using Readiness = EmulatorGuest::BootReadiness;

TEST(EmulatorGuestReaders, BootReadinessReadsTheThreeLinesExactly) {
    struct Case {
        const char* output;
        Readiness readiness;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"boot_completed=1\nService package: found\nService activity: found\n", Readiness::ready},
             {"boot_completed=1\nService package: found\nService activity: found", Readiness::ready},
             {"boot_completed=1\r\nService package: found\r\nService activity: found\r\n", Readiness::ready},
             {"  boot_completed=1\t\n\nService package: found\nService activity: found\n", Readiness::ready},
             {"boot_completed=\n", Readiness::booting},
             {"", Readiness::booting},
             {"boot_completed=1\nService package: found\nService activity: not found\n",
              Readiness::servicesPending},
             // Empty lines carry nothing; a line of blanks is a line, and the services must end the output.
             {"boot_completed=1\n\nService package: found\n\nService activity: found\n\n", Readiness::ready},
             {"boot_completed=1\nService package: found\nService activity: found\n \t\n",
              Readiness::servicesPending},
             {"boot_completed=1\nService package: found\n  \nService activity: found\n",
              Readiness::servicesPending},
             // Vertical tabs and form feeds break lines too.
             {"boot_completed=1\vService package: found\fService activity: found", Readiness::ready},
             {"boot_completed=1\n", Readiness::servicesPending},
         }) {
        EXPECT_EQ(bootReadiness(c.output), c.readiness) << c.output;
    }
    EXPECT_EQ(consoleLines("Android Console\r\n  Pixel \r\n\r\nOK\r\n"),
              (std::vector<std::string>{"Android Console", "Pixel", "OK"}));
}

TEST(EmulatorGuestReaders, OnlyEmulatorSerialsAreGuests) {
    for (const char* serial : {"emulator-5554", "emulator-1"}) {
        EXPECT_TRUE(EmulatorGuest::isEmulatorSerial(serial)) << serial;
    }
    for (const char* serial :
         {"emulator-", "emulator-55a4", "127.0.0.1:5555", "emulator-5554 ", "Emulator-5554"}) {
        EXPECT_FALSE(EmulatorGuest::isEmulatorSerial(serial)) << serial;
    }
}

TEST(EmulatorGuestReaders, WriteStatusIsTheOneMarkerLinesNumber) {
    const std::string marker = "obrisk-guest-write-0:";
    struct Case {
        std::string output;
        std::optional<int> status;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"\n" + marker + "0\n", 0},
             {"text\n\n" + marker + "0\n", 0},
             {"a\n" + marker + "255\nb\n", 255},
             {marker + "+3\n", 3},
             {marker + "256\n", std::nullopt},
             {marker + "-1\n", std::nullopt},
             {marker + "x\n", std::nullopt},
             {marker + "\n", std::nullopt},
             {marker + "0\n" + marker + "0\n", std::nullopt},
             {"0\n", std::nullopt},
         }) {
        EXPECT_EQ(EmulatorGuestTrim::writeStatus(c.output, marker), c.status) << c.output;
    }
    EXPECT_EQ(
        EmulatorGuestTrim::writeScript({"settings", "put", "global", "k", "a'b c"}, "m:"),
        "'settings' 'put' 'global' 'k' 'a'\\''b c'; status=$?; printf '\\n%s%s\\n' 'm:' \"$status\"; exit "
        "\"$status\"");
}

TEST(EmulatorGuestReaders, OverrideListingsMustBeUnambiguous) {
    EXPECT_EQ(
        EmulatorGuestTrim::cacheOverrideValue(
            "activity_manager/max_cached_processes=16\nother_namespace/flag=1\n", "max_cached_processes"),
        "16");
    EXPECT_EQ(EmulatorGuestTrim::cacheOverrideValue(
                  "other_namespace/flag=1\r\nactivity_manager/max_cached_processes=16\r\n\r\n",
                  "max_cached_processes"),
              "16");
    EXPECT_EQ(EmulatorGuestTrim::cacheOverrideValue("", "max_cached_processes"), std::nullopt);
    EXPECT_EQ(EmulatorGuestTrim::cacheOverrideValue("activity_manager/max_cached_processes=a=b\n",
                                                    "max_cached_processes"),
              "a=b");
    for (const char* listing : {"activity_manager/max_cached_processes\n", "/flag=1\n",
                                "activity_manager/=1\n", "activity manager/flag=1\n"}) {
        EXPECT_EQ(guestFailureText([&] { EmulatorGuestTrim::cacheOverrideValue(listing, "other"); }),
                  EmulatorGuestTrim::ambiguousOverrides)
            << listing;
    }
    EXPECT_EQ(guestFailureText([] {
                  EmulatorGuestTrim::cacheOverrideValue(
                      "activity_manager/max_cached_processes=8\nactivity_manager/max_cached_processes=8\n",
                      "max_cached_processes");
              }),
              EmulatorGuestTrim::repeatedOverride);
}

TEST(EmulatorGuestReaders, ReceiptsAreReadOnlyFromRegularFiles) {
    fs::path root = fs::path(::testing::TempDir()) / ("guest-receipts-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::path receipt = root / EmulatorGuestTrim::receiptName;
    EXPECT_EQ(EmulatorGuestTrim::readReceipt(receipt), std::nullopt);
    fs::create_symlink(root / "nowhere", receipt);
    EXPECT_EQ(EmulatorGuestTrim::readReceiptData(receipt), std::nullopt);
    fs::remove(receipt);

    GuestTrimState state{
        1, "Pixel", {{GuestTrimState::Kind::global, "window_animation_scale", "1.0"}}, true, {}};
    EmulatorGuestTrim::writeReceipt(root, state);
    EXPECT_EQ(EmulatorGuestTrim::readReceipt(receipt), state);
    EmulatorGuestTrim::writeReceipt(root, GuestTrimState{1, "Pixel", {}, {}, {}});
    EXPECT_EQ(EmulatorGuestTrim::readReceiptData(receipt), R"({"version":1,"avd":"Pixel","entries":[]})");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1); // nothing left over

    fs::rename(receipt, root / "real.json");
    fs::create_symlink(root / "real.json", receipt);
    EXPECT_EQ(guestFailureText([&] { EmulatorGuestTrim::readReceiptData(receipt); }),
              EmulatorGuestTrim::receiptNotFile);
    fs::remove(receipt);
    fs::create_directory(receipt);
    EXPECT_EQ(guestFailureText([&] { EmulatorGuestTrim::readReceipt(receipt); }),
              EmulatorGuestTrim::receiptNotFile);
    fs::remove(receipt);
    std::ofstream(receipt) << "{broken";
    EXPECT_EQ(EmulatorGuestTrim::readReceiptData(receipt), "{broken");
    EXPECT_THROW(EmulatorGuestTrim::readReceipt(receipt), JSONDecodeError);
    fs::remove_all(root);
}

TEST(EmulatorGuestReaders, ReportSummariesDecodeWhatThePanelShows) {
    auto cpu = EmulatorGuestCPU::Summary::decode(
        R"({"capacity_percent":400,"idle_percent":385,"threads":[{"pid":10,"tid":11,"name":"main","cpu_percent":2.5}]})");
    EXPECT_EQ(cpu.threads, (std::vector<EmulatorGuestCPU::Thread>{{11, "main", 2.5}}));
    EXPECT_THROW(EmulatorGuestCPU::Summary::decode(R"({"capacity_percent":400,"threads":[]})"),
                 JSONDecodeError);

    auto process = [](int pid, int pss) {
        return R"({"pid":)" + std::to_string(pid) + R"(,"name":"p)" + std::to_string(pid) +
               R"(","pss_bytes":)" + std::to_string(pss) + "}";
    };
    auto memory = EmulatorGuestMemory::Summary::decode(
        R"({"total_bytes":10,"free_bytes":5,"zram_bytes":null,"groups":[{"name":"A","pss_bytes":1,"processes":[)" +
        process(7, 10) + "," + process(3, 50) + "," + process(9, 30) + "," + process(1, 30) +
        R"(]},{"processes":[)" + process(2, 5) + "," + process(4, 70) + "," + process(5, 1) + "]}]}");
    EXPECT_EQ(memory.zramBytes, std::nullopt);
    std::vector<std::int64_t> largest;
    for (const auto& p : memory.largestProcesses()) {
        largest.push_back(p.pid);
    }
    EXPECT_EQ(largest, (std::vector<std::int64_t>{4, 3, 1, 9, 7}));
    auto three = EmulatorGuestMemory::Summary::decode(
        R"({"total_bytes":1,"free_bytes":1,"groups":[{"processes":[)" + process(1, 1) + "," + process(2, 2) +
        "," + process(3, 3) + "]}]}");
    EXPECT_EQ(three.largestProcesses().size(), 3u);
}

// A scripted bridge: the console names the AVD, and each boot id read answers the next line of a
// file (so a test can change the boot between the two reads).
class ScriptedGuest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::path(::testing::TempDir()) / ("guest-scripted-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    GuestTools tools(const std::string& console, const std::vector<std::string>& boots,
                     const std::string& qemu = "1\n", std::vector<StandInTool::Rule> more = {},
                     const fs::path& perfprobe = {}) {
        std::ofstream list(root / "boots");
        for (const std::string& boot : boots) {
            list << boot << "\n";
        }
        list.close();
        // Each boot id read takes the first line and drops it.
        std::string next =
            "head -n 1 '" + (root / "boots").string() + "'; sed -i 1d '" + (root / "boots").string() + "';";
        std::vector<StandInTool::Rule> rules{{"emu avd name", console, 0, ""},
                                             {"random/boot_id", "", 0, next},
                                             {"ro.kernel.qemu", qemu, 0, ""},
                                             {"top", "sample\n", 0, ""}};
        for (StandInTool::Rule& rule : more) {
            rules.push_back(std::move(rule));
        }
        adb.emplace(root, "adb", rules);
        return GuestTools(std::make_shared<SystemProcessRunner>(), adb->path(),
                          perfprobe.empty() ? root / "no-perfprobe" : perfprobe);
    }

    fs::path root;
    std::optional<StandInTool> adb;
};

TEST_F(ScriptedGuest, EachIdentityStageFailsWithItsOwnText) {
    const std::string boot = "0b8f5c2e-aaaa-4000-8000-00000000000f";
    const std::string other = "0b8f5c2e-aaaa-4000-8000-0000000000a0";
    DeviceTarget row = DeviceTarget::make("avd:Pixel", DeviceKind::emulator, "emulator-5554", "Pixel", "",
                                          DeviceAvailability::ready());
    auto read = [&](GuestTools given, DeviceTarget target) {
        return guestFailureText(
            [&] { runToEnd(EmulatorGuest::read(given, target, {"top"}, std::chrono::seconds(3))); });
    };
    struct Case {
        const char* name;
        std::string console;
        std::vector<std::string> boots;
        std::string qemu;
        std::string_view failure;
    };
    for (const Case& c : std::vector<Case>{
             {"banner first", "Android Console\r\nPixel\r\nOK\r\n", {" " + boot + " ", boot}, "1\n", ""},
             {"other case", "pixel\r\nOK\r\n", {boot, boot}, "1\n", EmulatorGuest::unverified},
             {"OK alone", "OK\r\n", {boot, boot}, "1\n", EmulatorGuest::unverified},
             {"no uuid", "Pixel\nOK\n", {"boot", "boot"}, "1\n", EmulatorGuest::unverified},
             {"not a guest", "Pixel\nOK\n", {boot, boot}, "0\n", EmulatorGuest::notGuest},
             {"rebooted", "Pixel\nOK\n", {boot, other}, "1\n", EmulatorGuest::restarted},
         }) {
        EXPECT_EQ(read(tools(c.console, c.boots, c.qemu), row), c.failure) << c.name;
    }
    GuestTools plain = tools("Pixel\nOK\n", {boot, boot});
    const std::size_t before = adb->calls().size();
    for (DeviceTarget wrong : {DeviceTarget::make("avd:Pixel", DeviceKind::emulator, "127.0.0.1:5555", "", "",
                                                  DeviceAvailability::ready()),
                               DeviceTarget::make("Pixel", DeviceKind::emulator, "emulator-5554", "", "",
                                                  DeviceAvailability::ready()),
                               DeviceTarget::make("avd:Pixel", DeviceKind::androidPhone, "emulator-5554", "",
                                                  "", DeviceAvailability::ready())}) {
        EXPECT_EQ(read(plain, wrong), EmulatorGuest::notEmulator);
    }
    EXPECT_EQ(adb->calls().size(), before); // refused before any child ran

    DeviceTarget stopped = row;
    stopped.availability = DeviceAvailability::stopped();
    EXPECT_EQ(guestFailureText([&] { runToEnd(EmulatorGuestCPU::read(plain, stopped)); }),
              EmulatorGuestCPU::notRunning);
    EXPECT_EQ(guestFailureText([&] { runToEnd(EmulatorGuestMemory::read(plain, stopped)); }),
              EmulatorGuestMemory::notRunning);
    EXPECT_EQ(guestFailureText([&] {
                  runToEnd(EmulatorGuest::bootReadiness(plain, "emulator-x", std::chrono::seconds(1)));
              }),
              EmulatorGuest::notSerial);
    EXPECT_EQ(adb->calls().size(), before);
}

// perfprobe reads at most 128 KiB: a memory dump whose request ({"meminfo": the dump}, 14 bytes
// around it) is exactly that goes to it whole (on its standard input: one argument cannot hold it),
// one byte more fails before it runs.
TEST_F(ScriptedGuest, AMemoryRequestOfExactly128KiBIsParsedAndOneByteMoreIsRefused) {
    const std::string boot = "0b8f5c2e-aaaa-4000-8000-00000000000f";
    const DeviceTarget row = DeviceTarget::make("avd:Pixel", DeviceKind::emulator, "emulator-5554", "Pixel",
                                                "", DeviceAvailability::ready());
    const std::string report = R"({"total_bytes":1,"free_bytes":1,"groups":[]})";
    const fs::path given = root / "perfprobe.in";
    StandInTool perfprobe(root, "perfprobe",
                          {{"android-guest-memory", report, 0, "cat > '" + given.string() + "';"}});
    for (const auto& [size, taken] : {std::pair{guestRequestLimit, true}, {guestRequestLimit + 1, false}}) {
        GuestTools guest = tools("Pixel\nOK\n", {boot, boot}, "1\n",
                                 {{"meminfo", std::string(size - 14, 'm'), 0, ""}}, perfprobe.path());
        const std::size_t before = perfprobe.calls().size();
        std::optional<EmulatorGuest::Health> read;
        const std::string failure =
            guestFailureText([&] { read = runToEnd(EmulatorGuestMemory::read(guest, row)); });
        EXPECT_EQ(failure, taken ? "" : EmulatorGuestMemory::tooLarge) << size;
        EXPECT_EQ(perfprobe.calls().size(), before + (taken ? 1 : 0)) << size;
        if (taken) {
            ASSERT_TRUE(read);
            EXPECT_EQ(read->report, report);
            EXPECT_EQ(perfprobe.calls().back(), std::vector<std::string>{"android-guest-memory"});
            EXPECT_EQ(fs::file_size(given), size) << "the request went whole";
        }
    }
}

} // namespace
} // namespace obrisk
