#pragma once

// What the Tune pane's "Storage" section knows and does for one iOS simulator, without a toolkit: the
// last storage report, the cleanup categories the person chose, a cleanup preview under review, the
// recovery sets waiting on the simulator's disk, and which controls are open. It reads through the
// simulator services and changes storage only through the fleet tool, whose busy mark closes it.
//
//   auto state = std::make_shared<TuneStorage>(model.fleet(), services.simulators, target);  // shut down
//   state->requestScan();                         // a new read: the view restarts its read task
//   co_await state->runRead(stop);                // keyed by the read's id
//   co_await state->loadRecoveries(stop);         // keyed by whether the fleet works on the simulator
//   state->confirmMove();                         // the fleet tool stages the previewed entries
//
// A simulator that is not shut down gives no target: nothing is read and scanning stays closed. A
// read writes nothing once its stop is requested or a newer read took its place. `changed` runs after
// every change of the state. Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Services/SimulatorServices.h"
#include "DeviceManagement/SimulatorStorage.h"
#include "Devices/Contract/DeviceTarget.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class FleetTool;

class TuneStorage {
public:
    static constexpr std::string_view title = "Storage";
    static constexpr std::string_view scanTitle = "Scan storage";
    static constexpr std::string_view scanningLabel = "Scanning storage";
    static constexpr std::string_view shutDownNote = "Shut down the simulator before scanning storage.";
    static constexpr std::string_view allocatedTitle = "Allocated storage";
    static constexpr std::string_view selectedTitle = "Caches, logs, and temporary files";
    static constexpr std::string_view allocatedNote =
        "Allocated space in these categories. Space recovered by cleanup can differ.";
    static constexpr std::string_view breakdownTitle = "Storage breakdown";
    static constexpr std::string_view categoriesTitle = "Cleanup categories";
    static constexpr std::string_view previewTitle = "Preview Cleanup";
    static constexpr std::string_view restoreTitle = "Restore Storage";
    static constexpr std::string_view nothingEligible = "No eligible files in this selection.";
    static constexpr std::string_view doneTitle = "Done Reviewing";
    static constexpr std::string_view moveTitle = "Move to Recovery";
    static constexpr std::string_view noServices = "The simulator services are unavailable.";

    enum class Action { scan, preview };
    // One requested read; two reads differ whenever their ids do.
    struct Read {
        std::string id;
        Action action = Action::scan;
        bool operator==(const Read&) const = default;
    };

    // `target` only while the simulator is shut down. Without `simulators` every read fails.
    TuneStorage(FleetTool& fleet, std::shared_ptr<SimulatorServices> simulators,
                std::optional<DeviceTarget> target);

    const std::optional<DeviceTarget>& target() const { return target_; }
    // The same simulator as the inventory reads it now, still shut down.
    void setTarget(DeviceTarget target);

    // --- State ---------------------------------------------------------------------------------
    const std::optional<Read>& read() const { return read_; }
    bool scanning() const { return scanning_; }
    const std::optional<StorageReport>& report() const { return report_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<std::string>& recoveryError() const { return recoveryError_; }
    // None until a listing succeeded, which is not the same as an empty list.
    const std::optional<std::vector<StorageRecovery>>& recoveries() const { return recoveries_; }
    const std::set<CleanupCategory>& selected() const { return selected_; }
    const std::optional<CleanupPreview>& preview() const { return preview_; }

    // --- Derived -------------------------------------------------------------------------------
    // A fleet operation runs on the simulator: the whole section is closed.
    bool busy() const;
    bool canScan() const;
    bool categoriesEnabled() const;
    bool canPreview() const;
    bool canRestore() const;
    // The archive section below shows once the recoveries are loaded, and is closed while reading
    // or reviewing.
    bool showsArchive() const;
    bool archiveEnabled() const;
    // The recovery rows stand in place of the categories while any recovery is pending.
    bool showsRecoveryRows() const;
    bool showsCategories() const;

    // --- Texts ---------------------------------------------------------------------------------
    // A byte count as a file size, clamped to the largest signed 64-bit count.
    static std::string sizeText(std::uint64_t bytes);
    // "linguistic-data" reads "Linguistic Data".
    static std::string categoryLabel(std::string_view category);
    // "contains-hard-link" reads "contains hard link".
    static std::string reasonText(std::string_view reason);
    static std::string recoveryText(std::int64_t movedEntries);
    static std::string toggleTitle(CleanupCategory category);
    static std::string moveMessage(std::uint64_t estimatedBytes);

    // --- Operations ----------------------------------------------------------------------------
    // "Scan storage" and "Preview Cleanup": a new read with a fresh id, for the read task to do.
    void requestScan();
    void requestPreview();
    void setCategory(CleanupCategory category, bool on);
    // The read task: does the current read; a stop or a newer read drops its result.
    boost::asio::awaitable<void> runRead(std::stop_token stop);
    // The recovery-list task, run again whenever `busy()` changes.
    boost::asio::awaitable<void> loadRecoveries(std::stop_token stop);
    // "Done Reviewing" and the confirmation's cancel.
    void closeReview();
    // The confirmation's confirm: the fleet tool stages the previewed entries.
    void confirmMove();
    // "Restore Storage" of one recovery row.
    void restore(const StorageRecovery& recovery);

    std::function<void()> changed;

private:
    void request(Action action);
    SimulatorServices& simulators() const;
    void notify() const;

    FleetTool& fleet_;
    std::shared_ptr<SimulatorServices> simulators_;
    std::optional<DeviceTarget> target_;

    std::optional<Read> read_;
    bool scanning_ = false;
    std::optional<StorageReport> report_;
    std::optional<std::string> error_;
    std::optional<std::string> recoveryError_;
    std::optional<std::vector<StorageRecovery>> recoveries_;
    std::set<CleanupCategory> selected_ = SimulatorStorage::standard();
    std::optional<CleanupPreview> preview_;
};

} // namespace obrisk
