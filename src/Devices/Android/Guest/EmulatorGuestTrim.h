#pragma once

// Guest trim's shared ground: the service that changes and restores the guest settings of a running
// emulator the app owns. One instance serves the whole app; its busy flag lets one preview, change
// or watch run at a time. Every guest command goes through `adb` (30 s); a change goes through
// `write`, which quotes each word for the guest shell and proves from a marker line that the command
// ran to its end; `verifiedFolder` ties a serial to the folder of an owned Lean or Headless AVD.
//
//   EmulatorGuestTrim trim({tools, [](const std::string& avd) { return fleet.ownedSlimAVDDirectory(avd); }});
//   auto hold = trim.begin();                                   // "Guest trim is already running."
//   std::filesystem::path folder = co_await trim.verifiedFolder("Pixel_obrisk_slim", "emulator-5554");
//   co_await trim.write(serial, {"settings", "put", "global", "window_animation_scale", "0"});
//   std::optional<GuestTrimState> receipt = EmulatorGuestTrim::readReceipt(folder /
//   EmulatorGuestTrim::receiptName);
//
// Failures: BackendFailure unavailable with the texts below, cleanupUnconfirmed when a write's
// completion cannot be confirmed, DeviceManagementError commandFailed ("adb shell" and the status)
// when a guest command exited non-zero, and the runner's and the owned-folder lookup's own failures.

#include "Devices/Android/Guest/GuestTools.h"
#include "Devices/Android/Guest/GuestTrimState.h"
#include "Runtime/Clock.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

class EmulatorGuestTrim {
public:
    static constexpr std::string_view receiptName = "obrisk-guest-trim.json";

    static constexpr std::string_view alreadyRunning = "Guest trim is already running.";
    static constexpr std::string_view notOwned = "Guest trim requires an owned emulator.";
    static constexpr std::string_view notGuest = "Guest trim requires an Android emulator guest.";
    static constexpr std::string_view unconfirmedWrite =
        "Android guest write completion could not be confirmed. Receipt retained.";
    static constexpr std::string_view receiptNotFile = "Guest trim receipt must be a regular file.";
    static constexpr std::string_view unverifiedBoot = "Could not verify the Android guest boot.";
    static constexpr std::string_view notOwner = "These settings require the emulator\u2019s owner user.";
    static constexpr std::string_view noOverrides =
        "This Android image does not support per-flag DeviceConfig overrides.";
    static constexpr std::string_view ambiguousOverrides =
        "Android did not report an unambiguous local DeviceConfig override list.";
    static constexpr std::string_view repeatedOverride =
        "Android reported the cached-process override more than once.";
    static constexpr std::string_view noLocation =
        "The emulator did not report its effective Location switch.";
    static constexpr std::string_view noSync =
        "The emulator did not report the owner\u2019s account auto-sync switch. Preview again.";
    static constexpr std::string_view noBluetooth =
        "The emulator did not report a stable Bluetooth switch that matches its saved state.";

    struct Setup {
        GuestTools tools;
        // The folder of an owned Lean or Headless AVD; throws the lookup's own failure otherwise.
        std::function<std::filesystem::path(const std::string& avd)> ownedFolder;
        // The agent's dex, which carries the guest helpers; none in a build without it.
        std::optional<std::filesystem::path> agentDEX;
        Clock* clock = &Clock::live();
    };

    // A watch of the guest against its receipt, as agents get it.
    struct WatchReport {
        std::string bootId;
        std::int64_t frameworkPID = 0;
        std::string receiptSHA256;
        bool matches = false;
        bool restored = false;
        std::vector<std::string> changes; // keys of the settings that went back, in plan order
        std::vector<std::string> conflicts; // keys that hold a third value
        std::optional<std::string> expect; // the token a later change must present

        // Compact JSON in field order; "expect" last, left out when absent.
        std::string encoded() const;
    };

    // The cached-process limit the activity manager uses, against the configured one.
    struct CacheReadback {
        std::int64_t effective = 0;
        std::int64_t expected = 0;
        std::optional<std::int64_t> developerOverride;
        bool matches = false;
    };

    enum class GuestHelper { sync, cache };

    // Holds the busy flag until destroyed.
    class Hold {
    public:
        explicit Hold(std::atomic<bool>& busy) : busy_(&busy) { }
        Hold(Hold&& other) noexcept : busy_(std::exchange(other.busy_, nullptr)) { }
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (busy_) {
                busy_->store(false);
            }
        }

    private:
        std::atomic<bool>* busy_;
    };

    explicit EmulatorGuestTrim(Setup setup) : setup_(std::move(setup)) { }

    // The app's one instance: the bridge and perfprobe the fleet finds, AVDs owned by the fleet.
    static EmulatorGuestTrim& shared();

    const GuestTools& tools() const noexcept { return setup_.tools; }

    // Takes the busy flag: BackendFailure unavailable "Guest trim is already running." while taken.
    Hold begin();

    // "adb -s <serial> <arguments>" with 30 s: its standard output.
    boost::asio::awaitable<std::string> adb(std::string serial, std::vector<std::string> arguments) const;
    // Runs one guest command and confirms that it ended with status 0.
    boost::asio::awaitable<void> write(std::string serial, std::vector<std::string> command) const;
    boost::asio::awaitable<std::filesystem::path> verifiedFolder(std::string avd, std::string serial) const;

    // The status an owned AVD's guest trim has for the tune panel; no running emulator needed.
    boost::asio::awaitable<GuestTrimState::Status> status(std::string avd) const;
    boost::asio::awaitable<GuestTrimState::Catalog> catalog() const;
    // The guest's boot id in lower case (3 s).
    boost::asio::awaitable<std::string> bootID(std::string serial) const;
    boost::asio::awaitable<void> requireOwner(std::string serial) const;
    // The current value of one receipt entry in the guest, or none when the guest has none.
    boost::asio::awaitable<std::optional<std::string>> read(GuestTrimState::Entry entry,
                                                            std::string serial) const;
    boost::asio::awaitable<std::string> location(std::string serial) const;
    boost::asio::awaitable<std::string> bluetooth(std::string serial) const;
    // The owner's account auto-sync switch; needs the sync helper to be shipped.
    boost::asio::awaitable<std::string> sync(std::string serial) const;
    // The readable dex that carries `helper`, or BackendFailure unavailable naming the missing helper.
    std::filesystem::path guestDEX(GuestHelper helper) const;
    // Runs one guest program of the agent's dex inside the guest: pushed to a fresh session folder,
    // started by app_process under the guest's own time limit (5 s, killed 2 s later), its answer
    // required to be `expected`, the folder removed afterwards only while the console still names
    // `avd` (and the guest keeps `expectedBoot`). Its clean-up runs to its end even when the caller
    // is cancelled; a clean-up that cannot be confirmed replaces any earlier failure.
    boost::asio::awaitable<void> runGuestHelper(std::string avd, std::string serial, GuestHelper helper,
                                                std::vector<std::string> arguments, std::string expected,
                                                std::optional<std::string> expectedBoot) const;
    // The guest's current values of what a trim with `options` may touch, in capture order.
    boost::asio::awaitable<std::vector<GuestTrimState::Entry>> capture(std::string serial,
                                                                       GuestTrimState::Options options) const;

    // Reads the guest's values for `options` and has perfprobe plan the trim; refuses a trimmed guest.
    boost::asio::awaitable<GuestTrimState::Plan> customPlan(std::string avd, std::string serial,
                                                            std::optional<GuestTrimState> previous,
                                                            GuestTrimState::Options options) const;
    // Under the busy flag: the plan the person would approve, nothing changed.
    boost::asio::awaitable<GuestTrimState::Preview> preview(std::string avd, std::string serial,
                                                            GuestTrimState::Options options);
    // Under the busy flag: applies the trim (or again where the guest went back) or restores it.
    // `expected` is a preview the person approved, `watchToken` the expect of a watch; with neither,
    // the stored receipt is applied again (or, without one, the guest is captured and trimmed).
    boost::asio::awaitable<void> change(std::string avd, std::string serial, bool restoring,
                                        std::optional<GuestTrimState::Preview> expected,
                                        std::optional<std::string> watchToken);
    // For the emulator starter, once an owned emulator booted with its host plan and the console
    // named its AVD: applies the stored receipt again (or, without one, trims with the defaults).
    boost::asio::awaitable<void> reapply(std::string avd, std::string serial) {
        return change(std::move(avd), std::move(serial), false, std::nullopt, std::nullopt);
    }
    // Under the busy flag: the guest read against the receipt, with the token a change needs.
    boost::asio::awaitable<WatchReport> watch(std::string avd, std::string serial);
    // The inspection itself (its caller holds the flag): the report and the changes to run again.
    boost::asio::awaitable<std::pair<WatchReport, std::vector<GuestTrimState::Change>>>
    inspectWatch(std::string avd, std::string serial, GuestTrimState state, std::string receiptData) const;
    // The guest's boot id and its system server's process id (3 s).
    boost::asio::awaitable<std::pair<std::string, std::int64_t>> watchIdentity(std::string serial) const;

    boost::asio::awaitable<CacheReadback> cachedProcesses(std::string serial,
                                                          std::optional<std::string> configured) const;
    // Waits up to 3 s for the guest to use the limit `configured` asks for.
    boost::asio::awaitable<void>
    verifyCachedProcesses(std::string serial, std::optional<std::string> configured, bool restoring) const;
    // The cached-process value a change of `entry` to `value` leaves configured.
    boost::asio::awaitable<std::optional<std::string>> cacheConfiguration(GuestTrimState::Entry entry,
                                                                          std::optional<std::string> value,
                                                                          std::string serial) const;

    // The command's quoted words, then a line with the marker and its exit status, then that exit.
    static std::string writeScript(const std::vector<std::string>& command, std::string_view marker);
    // The status on the one output line that begins with `marker`, when it is 0 to 255.
    static std::optional<int> writeStatus(std::string_view output, std::string_view marker);

    static std::optional<std::string> readReceiptData(const std::filesystem::path& file);
    static std::optional<GuestTrimState> readReceipt(const std::filesystem::path& file);
    // Replaces the receipt in the folder whole, in one rename.
    static void writeReceipt(const std::filesystem::path& folder, const GuestTrimState& receipt);
    // The local override of "activity_manager/<key>" in a "namespace/key=value" listing.
    static std::optional<std::string> cacheOverrideValue(std::string_view listing, std::string_view key);

private:
    struct Work;
    // The three stages of a change: the plan, the checks and receipt commit, the changes run.
    boost::asio::awaitable<bool> planChange(Work& work) const;
    boost::asio::awaitable<void> checkChange(Work& work) const;
    boost::asio::awaitable<void> runChange(Work& work) const;
    boost::asio::awaitable<void> runOne(Work& work, const GuestTrimState::Change& change) const;
    // The console names `avd` and, when given, the guest still has boot `expectedBoot`.
    boost::asio::awaitable<bool> sameGuest(const GuestTools& tools, const std::string& avd,
                                           const std::string& serial,
                                           const std::optional<std::string>& expectedBoot) const;

    Setup setup_;
    std::atomic<bool> busy_ = false;
};

} // namespace obrisk
