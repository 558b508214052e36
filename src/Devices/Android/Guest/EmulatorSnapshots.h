#pragma once

// Snapshots of managed Lean emulators: saving a running emulator's state under a name, restoring it,
// deleting it, and starting an emulator cold from it. Every snapshot the app makes is recorded by a
// receipt in the AVD folder ("obrisk-snapshots.json"), every action is planned by perfprobe from a
// fingerprint of the emulator, its image and its configuration, and every file read here is checked
// first (a regular file of this user, at most 256 KiB, never through a link).
//
//   EmulatorSnapshots snapshots = EmulatorSnapshots::standard();
//   auto items = co_await snapshots.list("Pixel_obrisk_slim", "emulator-5554");   // sorted by name
//   co_await snapshots.change(avd, serial, EmulatorSnapshots::Action::save, "Demo", stop);
//   EmulatorSnapshots::BootPlan plan = co_await snapshots.prepareBoot(avd, "emulator-5556", "Demo");
//
// Failures: BackendFailure unavailable with the texts below; from the moment a snapshot command is
// sent, BackendFailure cleanupUnconfirmed "Snapshot completion could not be verified. <why>". The
// bridge's, perfprobe's, the owned-folder lookup's and the JSON reader's own failures pass on. No
// state is kept between calls; callers hold the emulator's operation while they change snapshots.

#include "DeviceManagement/EmulatorProfile.h"
#include "Devices/Android/Guest/GuestTools.h"
#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class EmulatorSnapshots {
public:
    enum class Action { save, load, remove };
    // "save", "load", "delete".
    static std::string_view rawValue(Action action);

    static constexpr std::string_view storeName = "obrisk-snapshots.json";
    static constexpr std::size_t fileLimit = 262144;

    static constexpr std::string_view storeFull = "The snapshot receipt store is full.";
    static constexpr std::string_view notLean =
        "Snapshots require a managed Lean emulator with host graphics.";
    static constexpr std::string_view rejected = "The emulator console rejected the snapshot operation. ";
    static constexpr std::string_view otherAVD = "The emulator console does not match the selected AVD.";
    static constexpr std::string_view unfamiliar = "The emulator snapshot inventory format is unfamiliar.";
    static constexpr std::string_view incomplete = "The emulator snapshot inventory is incomplete.";
    static constexpr std::string_view coldBootOnly =
        "This AVD was created with an earlier cold-boot configuration. Create a new managed Lean AVD for "
        "snapshot startup.";
    static constexpr std::string_view unsafePlan = "The saved snapshot could not be planned safely.";
    static constexpr std::string_view unchecked =
        "Snapshot compatibility could not be checked for this emulator.";
    static constexpr std::string_view changedBefore = "The emulator changed before the snapshot action.";
    static constexpr std::string_view inventoryChanged = "The snapshot inventory changed. Review it again.";
    static constexpr std::string_view receiptMissing = "The snapshot receipt is missing.";
    static constexpr std::string_view noProcess = "Could not identify the exact emulator process.";
    static constexpr std::string_view processChanged = "The emulator process changed.";
    static constexpr std::string_view notReflected = "The snapshot inventory did not reflect the operation.";
    static constexpr std::string_view notReady =
        "The Android framework did not become ready after loading the snapshot.";
    static constexpr std::string_view otherBoot = "The emulator did not return to the saved guest boot.";
    static constexpr std::string_view unverified = "Snapshot completion could not be verified. ";

    // The fingerprint of an emulator and its AVD at one moment.
    struct Identity {
        std::string avd;
        std::string emulatorRevision;
        std::string image;
        std::string imageRevision;
        std::string configurationSHA256;
        std::optional<std::string> guestReceiptSHA256;

        bool operator==(const Identity&) const = default;
        JSONValue toJSON() const;
        static Identity fromJSON(const JSONValue& value);
    };

    // What was recorded when a snapshot was saved; made by perfprobe and stored as received.
    struct Receipt {
        std::int64_t version = 0;
        std::string name; // as the person typed it
        Identity identity;
        std::optional<std::string> bootID;

        bool operator==(const Receipt&) const = default;
        JSONValue toJSON() const;
        static Receipt fromJSON(const JSONValue& value);
    };

    // One row of an inventory.
    struct Item {
        std::string id;
        std::string name;
        bool available = false;
        bool operator==(const Item&) const = default;
    };

    // How to start an emulator from a saved snapshot, and what the resumed emulator must show.
    struct BootPlan {
        std::vector<std::string> arguments;
        Receipt receipt;
    };

    struct Setup {
        GuestTools tools;
        // The Android SDK folder, told to perfprobe's doctor.
        std::filesystem::path sdk;
        // The folder of an AVD the app owns as Lean or Headless; throws the lookup's own refusal.
        std::function<std::filesystem::path(const std::string& avd)> ownedFolder;
        std::function<EmulatorProfile(const std::string& avd)> profile;
        // Runs the process list ("ps -ww -axo pid=,command=").
        std::shared_ptr<ProcessRunner> runner;
        std::filesystem::path ps = "/bin/ps";
        Clock* clock = &Clock::live();
    };

    explicit EmulatorSnapshots(Setup setup) : setup_(std::move(setup)) { }
    // The bridge, SDK and perfprobe the fleet finds; AVDs owned by the fleet.
    static EmulatorSnapshots standard();

    // The receipts of the AVD, each marked available when the running emulator lists it.
    boost::asio::awaitable<std::vector<Item>> list(std::string avd, std::string serial) const;
    // The version-2 receipts whose snapshot folder is sound, when the AVD allows snapshot startup.
    boost::asio::awaitable<std::vector<Item>> bootable(std::string avd) const;
    // The checked plan of a cold start from the snapshot `name` on `serial`.
    boost::asio::awaitable<BootPlan> prepareBoot(std::string avd, std::string serial, std::string name) const;
    // Saves, restores or deletes the snapshot `name` of the running emulator, and proves it happened.
    boost::asio::awaitable<void> change(std::string avd, std::string serial, Action action, std::string name,
                                        std::stop_token stop = {}) const;
    // True when the emulator on `serial`, launched as `pid`, resumed exactly the planned state.
    boost::asio::awaitable<bool> resumed(std::string avd, std::string serial, std::int32_t pid,
                                         BootPlan plan) const;

    // "obrisk_" and the name in lower case.
    static std::string snapshotID(std::string_view name);
    // The ids of an "avd snapshot list" reply (its lines without the final "OK").
    static std::set<std::string> snapshotIDs(const std::vector<std::string>& lines);
    // The bytes of a regular file of this user of at most 256 KiB; none when it does not exist.
    static std::optional<std::string> regularData(const std::filesystem::path& file);
    static std::map<std::string, Receipt> readReceipts(const std::filesystem::path& folder);
    static void saveReceipts(const std::map<std::string, Receipt>& receipts,
                             const std::filesystem::path& folder);
    // config.ini sets fastboot.forceColdBoot to "no", once.
    static bool allowsSnapshotBoot(const std::filesystem::path& folder);
    // The id is a trusted snapshot id and snapshots/<id>/snapshot.pb is this user's, never a link.
    static bool hasSnapshot(std::string_view id, const std::filesystem::path& folder);
    // By name, ignoring case, runs of digits by their value; stable.
    static void sortByName(std::vector<Item>& items);

private:
    struct Request;
    struct Plan;
    struct Change;

    std::filesystem::path ownedFolder(const std::string& avd) const;
    boost::asio::awaitable<std::vector<std::string>>
    console(std::vector<std::string> words, std::string serial, std::chrono::milliseconds timeout) const;
    boost::asio::awaitable<void> verifyConsole(std::string avd, std::string serial) const;
    boost::asio::awaitable<std::set<std::string>> inventory(std::string serial) const;
    boost::asio::awaitable<Plan> planned(const Request& request) const;
    boost::asio::awaitable<Identity> compatibility(std::string avd, std::filesystem::path folder) const;
    boost::asio::awaitable<std::string> guestBootID(std::string serial) const;
    boost::asio::awaitable<std::int32_t> processID(std::string serial) const;
    // One verification pass after the command; true when the change is proven.
    boost::asio::awaitable<void> verifyPass(const Change& change) const;

    Setup setup_;
};

} // namespace obrisk
