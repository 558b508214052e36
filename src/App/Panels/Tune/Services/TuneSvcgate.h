#pragma once

// What the Tune pane's "Background services" section knows and does for one iOS simulator, without a
// toolkit: the service catalogue and the simulator's status, the selection the person edits, which
// of its two modes holds (at next boot for a shut-down simulator, in this boot for a booted one), a
// preview waiting for confirmation, and profile export and import. Every change is previewed by the
// simulator services and, once confirmed, applied by the fleet tool under "updating services".
//
//   auto state = std::make_shared<TuneSvcgate>(model.fleet(), services.simulators, dialogs, target);
//   co_await state->refresh(stop);               // keyed by the pane's settings key
//   state->setRequested(TuneServiceRows::withCategory(state->requested(), "siri", true));
//   co_await state->preparePreview(state->requested(), false, stop);
//   state->confirmPreview();                     // the fleet tool applies it
//
// Each operation is a coroutine on the main executor that suspends only in the services' calls and
// the dialogs; it checks its precondition again when it resumes and drops a result that no longer
// fits. One whose `stop` is requested writes nothing. `changed` runs after every change of the state.
// Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Panels/Tune/Services/ProfileFileDialogs.h"
#include "App/Panels/Tune/Services/SimulatorProfileDocument.h"
#include "App/Panels/Tune/Services/TuneServicePreview.h"
#include "App/Services/SimulatorServices.h"
#include "Devices/Contract/DeviceTarget.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

class FleetTool;

class TuneSvcgate {
public:
    static constexpr std::string_view title = "Background services";
    static constexpr std::string_view liveNote = "Turn services off or back on in this boot.";
    static constexpr std::string_view nextBootNote = "Choose which groups to turn off at next boot.";
    static constexpr std::string_view readOnlyNote =
        "Shut down to recover an unfinished change. Service changes need iOS 27.2.";
    static constexpr std::string_view selectLeanTitle = "Select lean";
    static constexpr std::string_view selectLeanHelp =
        "Selects all optional groups. Review feature impacts before applying.";
    static constexpr std::string_view previewLiveTitle = "Preview live changes";
    static constexpr std::string_view applyTitle = "Apply changes";
    static constexpr std::string_view restoreTitle = "Restore original";
    static constexpr std::string_view importTitle = "Import profile\u2026";
    static constexpr std::string_view exportTitle = "Export profile\u2026";
    static constexpr std::string_view idleTitle = "Idle XPC registrations from last apply";
    static constexpr std::string_view idleExplanation =
        "The disable overrides were saved. These built-in services stayed registered and had no running "
        "process at verification.";
    static constexpr std::string_view reading = "Reading service changes\u2026";
    static constexpr std::string_view leanSelected = "Lean selected. Review the changes before applying.";
    static constexpr std::string_view profileExported = "Profile exported.";
    static constexpr std::string_view profileLoaded =
        "Profile loaded. Review the switches and choose Apply changes.";
    static constexpr std::string_view needsShutdown =
        "Service changes require a shut-down iOS 27.2 simulator.";
    static constexpr std::string_view importNeedsShutdown =
        "Shut down this simulator before importing a profile.";
    static constexpr std::string_view noServices = "The simulator services are unavailable.";

    // Without `simulators` every read fails with `noServices`.
    TuneSvcgate(FleetTool& fleet, std::shared_ptr<SimulatorServices> simulators,
                std::shared_ptr<ProfileFileDialogs> dialogs, DeviceTarget target);

    // The same simulator as the inventory reads it now (booted or shut down).
    void setTarget(DeviceTarget target);
    const DeviceTarget& target() const { return target_; }

    // --- State ---------------------------------------------------------------------------------
    const std::vector<ServiceCategory>& catalog() const { return catalog_; }
    // The simulator's last status read; none before the first read, during a fleet operation and
    // after a failed read.
    const std::optional<ServiceStatus>& services() const { return services_; }
    const ServiceSelection& requested() const { return requested_; }
    // The rows' edits.
    void setRequested(ServiceSelection selection);
    const std::optional<std::string>& settingsError() const { return settingsError_; }
    const std::optional<TuneServicePreview>& servicePreview() const { return servicePreview_; }
    bool preparingPreview() const { return preparingPreview_; }
    bool importingProfile() const { return importingProfile_; }
    bool exportingProfile() const { return exportingProfile_; }
    const std::optional<SimulatorProfileDocument>& profileDocument() const { return profileDocument_; }
    const std::optional<std::string>& profileMessage() const { return profileMessage_; }

    // --- Derived -------------------------------------------------------------------------------
    // The fleet operation running on the simulator, if any.
    std::optional<std::string> busy() const;
    bool changeAllowed() const; // shut down, changeable, no fleet operation
    bool liveChangeAllowed() const; // booted, changeable live, no fleet operation
    // A mode allows changes and no preview is open or being made.
    bool openForChanges() const;
    // What the last applied change asked for (nothing when none was applied).
    ServiceSelection receiptSelection() const;
    std::string note() const;
    std::string applyButtonTitle() const;
    // Open for changes and the selection asks for something other than the receipt.
    bool canApply() const;
    bool showsRestore() const;
    bool canExport() const;
    // How to remove the temporary enable overrides left for after shutdown, when there are any.
    std::optional<std::string> deferredNote() const;

    // --- Operations ----------------------------------------------------------------------------
    // Reads the catalogue (once) and the status; a requested stop drops what it read.
    boost::asio::awaitable<void> refresh(std::stop_token stop);
    // Puts the Lean selection in `requested`; nothing is applied.
    boost::asio::awaitable<void> selectLean(std::stop_token stop);
    // Previews a change to `selection`, live or for next boot as the mode says.
    boost::asio::awaitable<void> preparePreview(ServiceSelection selection, bool restoring,
                                                std::stop_token stop);
    void cancelPreview();
    // Closes the preview and hands it to the fleet tool, if its mode still holds.
    void confirmPreview();
    // Exports `requested` and saves it where the person says; closes an open preview.
    boost::asio::awaitable<void> exportProfile(std::stop_token stop);
    // Asks for a profile file and loads its selection into `requested`.
    boost::asio::awaitable<void> importProfile(std::stop_token stop);

    std::function<void()> changed;

private:
    // The catalogue (unless it was read before) and the simulator's status.
    boost::asio::awaitable<std::pair<std::vector<ServiceCategory>, ServiceStatus>> read();
    boost::asio::awaitable<ServicePreview> preview(const ServiceSelection& selection, bool live);
    // Asks where to save the document and writes it there; false when the person cancelled.
    boost::asio::awaitable<bool> save(SimulatorProfileDocument document);
    boost::asio::awaitable<void> loadProfile(std::filesystem::path file, std::stop_token stop);
    // The services, or the `noServices` failure.
    SimulatorServices& simulators() const;
    static std::string failureText(const std::exception_ptr& failure);
    void notify() const;

    FleetTool& fleet_;
    std::shared_ptr<SimulatorServices> simulators_;
    std::shared_ptr<ProfileFileDialogs> dialogs_;
    DeviceTarget target_;

    std::vector<ServiceCategory> catalog_;
    std::optional<ServiceStatus> services_;
    ServiceSelection requested_;
    std::optional<std::string> settingsError_;
    std::optional<TuneServicePreview> servicePreview_;
    bool preparingPreview_ = false;
    bool importingProfile_ = false;
    bool exportingProfile_ = false;
    std::optional<SimulatorProfileDocument> profileDocument_;
    std::optional<std::string> profileMessage_;
};

} // namespace obrisk
