#pragma once

// Boot, shut down, erase, create and tune virtual devices from the device list, the menus and the
// tune and storage panels. Every operation returns at once: the device's row shows a short phase
// text in `busy` while the work runs as a task on the main executor, the work holds the device's
// claim in the reservation store (a claim by anyone else makes it fail instead), and the outcome
// shows as a refreshed inventory or as the one `error` line.
//
//   FleetTool& fleet = model.fleet();
//   fleet.boot(row);                       // busy["sim:..."] == "booting" until the refresh
//   fleet.erase(row);                      // "Shut <name> down before erasing it." unless stopped
//   fleet.createSimulator("Test", type, runtime);   // the new-device form's Create
//
// A claim is released after success and after an ordinary failure; it is kept when the outcome is
// unknown (a cancellation, a child's time-out, output limit or signal, an unconfirmed clean-up), so
// that nobody else touches a device that may be half changed. Main executor only.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/FleetActivity.h"
#include "App/Model/StorageArchive.h"
#include "App/Shared/DeviceOwnership.h"
#include "DeviceControl/Protocol/ControlPerformance.h"
#include "DeviceManagement/EmulatorHostPlan.h"
#include "DeviceManagement/EmulatorProfile.h"
#include "DeviceManagement/FleetParsing.h"
#include "DeviceManagement/SimulatorStorage.h"
#include "Devices/Android/Guest/EmulatorSnapshots.h"
#include "Devices/Android/Guest/GuestTrimState.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <exception>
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

class EmulatorStarter;
class FleetService;
class MainExecutor;
class Tools;
struct EmulatorHostPreview;

class FleetTool : public FleetActivity {
public:
    using Work = std::function<boost::asio::awaitable<void>(std::stop_token stop)>;

    static constexpr std::string_view ownerLabel = "Obrisk Devices";
    static constexpr std::chrono::seconds processListTimeout{3};
    static constexpr std::string_view tooManyEmulators = "Too many emulators are running.";
    static constexpr std::string_view selectRunningEmulator = "Select a running Android emulator.";
    static constexpr std::string_view unclearEmulatorProcess =
        "Could not identify the exact emulator process.";
    static constexpr std::string_view twoSimulators = "Choose two different iOS simulators.";

    // What the tool works with. The model fills what a test left empty when it is made.
    struct Services {
        MainExecutor* main = nullptr;
        DeviceOwnership* ownership = nullptr;
        std::shared_ptr<EmulatorStarter> emulators;
        const Tools* tools = nullptr;
        std::shared_ptr<FleetService> service;
        // Changes or restores a running emulator's guest settings (default: the app's guest trim).
        std::function<boost::asio::awaitable<void>(std::string avd, std::string serial, bool restoring,
                                                   std::optional<GuestTrimState::Preview> expected)>
            guestTrim;
        // Saves, loads or deletes a running emulator's snapshot (default: the fleet's snapshots).
        std::function<boost::asio::awaitable<void>(std::string avd, std::string serial,
                                                   EmulatorSnapshots::Action action, std::string name)>
            snapshots;
        // Boots a stopped emulator the way an agent's boot does, with a profile or from a snapshot;
        // set by the control plane (absent: those boots do nothing).
        std::function<boost::asio::awaitable<void>(
            DeviceTarget target, std::optional<EmulatorProfile> profile, std::optional<std::string> snapshot)>
            agentBoot;
        // perfprobe's storage change of a shut-down simulator: UDID, operation, expect, categories.
        std::function<boost::asio::awaitable<void>(std::string udid, StorageOperation operation,
                                                   std::string expect,
                                                   std::optional<std::set<CleanupCategory>> selected)>
            storageCommand;
        // perfprobe's clone command: source UDID, clone UDID, action, expect; its reply bytes.
        std::function<boost::asio::awaitable<std::string>(std::string source, std::string clone,
                                                          ControlPerformanceAction action,
                                                          std::optional<std::string> expect)>
            cloneCommand;
        // One step of a shut-down simulator's storage archive (perfprobe through the simulator
        // services): UDID, step, folder, stage token, confirmation token; its reply bytes.
        std::function<boost::asio::awaitable<std::string>(
            std::string udid, StorageArchiveOperation operation, std::filesystem::path folder,
            std::optional<std::string> stage, std::optional<std::string> confirm)>
            storageArchiveCommand;
        std::filesystem::path ps = "/bin/ps";
    };

    FleetTool();
    explicit FleetTool(Services services);
    ~FleetTool() override;
    FleetTool(const FleetTool&) = delete;
    FleetTool& operator=(const FleetTool&) = delete;

    // Fills every service still empty from `defaults`.
    void attach(Services defaults);
    Services& services() noexcept { return services_; }

    // Device id to the short activity word of the operation running on it ("booting", ...).
    Observable<std::map<std::string, std::string>> busy;
    // The id of the device whose erase confirmation is shown.
    Observable<std::optional<std::string>> confirmingErase;
    // The last fleet failure, one line for the person.
    Observable<std::optional<std::string>> error;
    Observable<bool> isCreating{false};
    Observable<bool> showsCreate{false};
    Observable<std::vector<SimulatorRuntimeChoice>> runtimes;
    Observable<std::vector<AndroidImageChoice>> images;
    Observable<std::vector<std::string>> profiles;
    // Why no device profiles could be read (no Java, no AVD manager), one line for the form.
    Observable<std::optional<std::string>> profilesProblem;
    Observable<std::optional<std::string>> createError;

    // Each running operation's completion latch, by operation id; an entry leaves when its
    // operation ends.
    std::map<std::string, OneShot<>> inFlight;

    // What the tool asks of the model's parts it works across. The model links them when its
    // refreshing starts (the model outlives every tool it owns); a tool without them refreshes no
    // inventory, selects nothing and lets go of no session.
    struct Links {
        // Reads the inventory again.
        std::function<boost::asio::awaitable<void>()> refresh;
        std::function<std::vector<DeviceTarget>()> rows;
        // True while a start of the device is under way.
        std::function<bool(const std::string& id)> isConnecting;
        // The person's choice of a device: shows its session, or connects it.
        std::function<void(const DeviceTarget& row)> select;
        std::function<void(std::string text)> setNotice;
        // Closes the device's live session (as Disconnect does for the shown one) and waits until
        // its teardown has finished.
        std::function<boost::asio::awaitable<void>(std::string id)> letGo;
        // What the stage says of a failure.
        std::function<std::string(const std::exception_ptr& failure)> describe;
    };
    void link(Links links) { links_ = std::move(links); }
    bool isLinked() const noexcept { return static_cast<bool>(links_.refresh); }

    // The executor the tool's work runs on.
    MainExecutor& mainExecutor() const;
    // One line for the person: the stage's words once linked, else the failure's own text.
    std::string describe(const std::exception_ptr& failure) const;

    std::optional<std::string> activity(const std::string& id) const override {
        auto words = busy.get();
        auto found = words.find(id);
        return found == words.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

    std::vector<OneShot<>> runningOperations() const override {
        std::vector<OneShot<>> running;
        for (const auto& [id, done] : inFlight) {
            running.push_back(done);
        }
        return running;
    }

    // --- Device operations ----------------------------------------------------------------------
    // Simulators and emulators only.
    static bool canManage(const DeviceTarget& target);
    void boot(const DeviceTarget& target);
    void shutDown(const DeviceTarget& target);
    void erase(const DeviceTarget& target);
    void restoreSlimServices(const DeviceTarget& target);
    void bootEmulatorProfile(const DeviceTarget& target, EmulatorProfile profile);

    // Runs `work` while the running emulator is held by one emulator operation (its AVD and serial
    // claimed together, tied to its host process).
    boost::asio::awaitable<void> holdingEmulator(DeviceTarget target,
                                                 std::function<boost::asio::awaitable<void>()> work);

    // --- Creation -------------------------------------------------------------------------------
    boost::asio::awaitable<void> loadChoices();
    void createSimulator(std::string name, std::string deviceType, std::string runtime);
    void createEmulator(std::string name, std::string image, std::string profile,
                        EmulatorProfile emulatorProfile, bool startWhenReady);
    void createManagedEmulator(std::string name, std::string image, EmulatorProfile profile,
                               EmulatorHostOptions options, bool startWhenReady);

    // --- Tuning and storage ---------------------------------------------------------------------
    void createTunedEmulator(const DeviceTarget& target, EmulatorHostPreview preview);
    void changeEmulatorSnapshot(const DeviceTarget& target, EmulatorSnapshots::Action action,
                                std::string name);
    void bootEmulatorSnapshot(const DeviceTarget& target, std::string name);
    void applyGuestTrim(const DeviceTarget& target, GuestTrimState::Preview preview);
    // Changes a simulator's launchd services as previewed, under "updating services": live on a ready
    // simulator (its session let go of first), at next boot on a stopped one. `apply` runs under the
    // simulator's claim; the simulator services live above this model, so the caller hands it over.
    void setSvcgate(const DeviceTarget& target, bool live,
                    std::function<boost::asio::awaitable<void>()> apply);
    // Moves a shut-down simulator's previewed disposable data into a recovery set ("moving files to
    // recovery"), or puts a recovery set back ("restoring files"), under the simulator's claim.
    void changeSimulatorStorage(const DeviceTarget& target, StorageOperation operation, std::string expect,
                                std::optional<std::set<CleanupCategory>> selected);
    void recoverEmulatorOperation(const DeviceTarget& target, DeviceOwnership::EmulatorOperation operation);
    void changeSimulatorClone(const DeviceTarget& source, const DeviceTarget& clone,
                              ControlPerformanceAction action, std::optional<std::string> expect,
                              std::function<void(int links, int registryFiles)> completed);
    // One storage archive step on a shut-down simulator, under its claim and the step's busy text;
    // `completed` gets perfprobe's reply on the main executor, only after a success.
    void useSimulatorStorageArchive(const DeviceTarget& target, StorageArchiveOperation operation,
                                    std::filesystem::path folder, std::optional<std::string> stage,
                                    std::optional<std::string> confirm,
                                    std::function<void(const std::string& reply)> completed);
    // Both simulators claimed in ascending device-id order, whichever is the source.
    boost::asio::awaitable<std::string> cloneRepair(DeviceTarget source, DeviceTarget clone,
                                                    ControlPerformanceAction action,
                                                    std::optional<std::string> expect);

    // Runs `step` under a claim of `resource`: released after success and after an ordinary
    // failure, kept when the failure leaves the device's state unknown.
    boost::asio::awaitable<void> underClaim(std::string resource,
                                            std::function<boost::asio::awaitable<void>()> step);
    static std::string resourceOf(const DeviceTarget& target, const std::string& id);
    // True when a failure leaves the device possibly half changed, so its claim stays.
    static bool keepsClaim(const std::exception_ptr& failure);

private:
    // The operation runner: marks the devices busy, runs the work as a task, shows its failure,
    // refreshes the inventory and clears the marks.
    void track(const DeviceTarget& target, std::string phase, std::optional<DeviceTarget> companion,
               Work work);
    // The creation runner: one creation at a time.
    void create(std::optional<std::string> openingEmulator, Work work);
    boost::asio::awaitable<void> bootEmulator(std::string avd, std::stop_token stop);
    boost::asio::awaitable<void> letGo(std::string id);
    // The work's failure, or none.
    static boost::asio::awaitable<std::exception_ptr> failureOf(Work work, std::stop_token stop);
    boost::asio::awaitable<void> runOperation(std::shared_ptr<bool> alive, std::string key,
                                              std::vector<std::string> ids, Work work, std::stop_token stop);
    boost::asio::awaitable<void> runCreation(std::shared_ptr<bool> alive, std::string key,
                                             std::optional<std::string> openingEmulator, Work work,
                                             std::stop_token stop);
    FleetService& service();
    std::shared_ptr<FleetService> sharedService();

    Services services_;
    Links links_;
    // Whether the tool is still there when a task resumes after it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace obrisk
