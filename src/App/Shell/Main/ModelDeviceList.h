#pragma once

// The device list's source over the app model: the inventory, the selection and live sessions, the
// search, the fleet tool, the pair and the agents driving devices. An emulator's profile tag is read
// off the main thread by a fleet service of its own.
//
//   ModelDeviceList source(model, shell.areas());
//   auto* list = new DevicesPanel(source, {}, parent);
//
// Main thread only.

#include "App/Panels/Devices/DeviceListSource.h"
#include "App/ShellAreas/ShellModel.h"
#include "Runtime/MainTask.h"

#include <chrono>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace obrisk {

class DevicesModel;
class FleetService;

class ModelDeviceList final : public DeviceListSource {
public:
    ModelDeviceList(DevicesModel& model, ShellModel shell);
    ~ModelDeviceList() override;

    Subscription observe(std::function<void()> changed) override;
    std::vector<DeviceTarget> targets() const override;
    std::vector<DeviceTarget> workspaceTargets() const override;
    std::size_t hiddenVirtualCount() const override;
    bool hasLoaded() const override;
    bool showsDeveloperTools() const override;
    std::optional<std::string> selectedID() const override;
    std::set<std::string> liveIDs() const override;
    std::optional<std::string> liveLink(const std::string& id) const override;
    std::optional<std::uint64_t> footprint(const std::string& id) const override;
    bool hasAgent(const DeviceTarget& target) const override;
    bool isReconnecting(const std::string& id) const override;
    std::string search() const override;
    void setSearch(std::string text) override;
    std::int64_t searchFocus() const override;
    std::optional<std::string> fleetPhase(const std::string& id) const override;
    std::optional<std::string> fleetError() const override;
    std::optional<std::string> confirmingErase() const override;
    void setConfirmingErase(std::optional<std::string> id) override;
    bool canManage(const DeviceTarget& target) const override;
    void boot(const DeviceTarget& target) override;
    void shutDown(const DeviceTarget& target) override;
    void erase(const DeviceTarget& target) override;
    void restoreSlimServices(const DeviceTarget& target) override;
    bool showsCreate() const override;
    void showCreate() override;
    void emulatorProfileName(const std::string& avd, std::function<void(std::string)> done) override;
    Pair pair() const override;
    void startPair() override;
    void stopPair() override;
    void select(const DeviceTarget& target) override;
    void setDeveloperMode(bool on) override;
    void openFeedback() override;
    void showPerformance(const DeviceTarget& target) override;
    void refresh(std::function<void()> done) override;

    // Whether the Android SDK holds an adb this user may run.
    bool hasAndroidTools() const;
    // Downloads the Android platform tools into the SDK folder, checked against the checksum the
    // vendor's manifest publishes, or the SHA-256 the settings pin; `done` gets the failure's
    // message, or none.
    void installPlatformTools(std::function<void(std::optional<std::string>)> done);

    static constexpr std::string_view platformToolsDigestKey = "androidPlatformToolsSHA256";

    // The last pass's figures; empty while developer tools hide or the stage window is hidden.
    void publishFootprints(std::map<std::string, std::uint64_t> figures) {
        footprints_.set(std::move(figures));
    }
    // One pass now, while developer tools show and the stage window is visible (the window's timer
    // calls it every 5 s; a change of either condition, at once): one process list for every
    // emulator, none when no emulator runs under a console serial.
    void sampleFootprints();
    static constexpr std::chrono::seconds footprintPeriod{5};
    static constexpr std::chrono::seconds processListTimeout{3};

private:
    void start(MainTask::Body body, std::string what);
    // Forgets the figures when sampling stops, and samples at once when it starts.
    void followFootprints();

    DevicesModel& model_;
    ShellModel shell_;
    std::shared_ptr<FleetService> profiles_;
    std::vector<MainTask> tasks_;
    Observable<std::map<std::string, std::uint64_t>> footprints_;
    MainTask sampling_;
    bool samplingWanted_ = false;
    std::vector<Subscription> samplingWatches_;
};

} // namespace obrisk
