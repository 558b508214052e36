// The model's side of problem reports: the crash notice at launch, the report sheet's summary of
// this instant and the redaction of personal names.

#include "App/Model/Feedback/FeedbackModel.h"

#include "App/Feedback/CrashNotice.h"
#include "App/Feedback/DiagnosticText.h"
#include "App/Feedback/ErrorLog.h"
#include "App/Feedback/FeedbackSources.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/ModelPanes.h"
#include "App/Model/RecentAgentCalls.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/WindowModeStore.h"
#include "App/Status/LiveStatus.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/OneShot.h"
#include "Runtime/Paths.h"

#include <algorithm>

namespace obrisk {

FeedbackModel::FeedbackModel(Uses uses, Services services) : uses_(uses), services_(std::move(services)) { }

// Turns the callback of the crash check into something to await: the callback settles a shared
// OneShot and this coroutine resumes with the answer. A given folder replaces the process's own
// reports folder.
boost::asio::awaitable<void>
FeedbackModel::checkForCrashSinceLastLaunch(Settings& defaults,
                                            std::optional<std::filesystem::path> reports) {
    auto folder = reports ? *reports : CrashReports::folder(Paths::process());
    OneShot<bool> crashed;
    CrashNotice::checkSinceLastLaunch(
        uses_.main, defaults, folder, CrashReports::processName(),
        [&clock = uses_.clock] { return clock.wallNow(); }, [crashed](bool found) { crashed.settle(found); });
    // Only a found crash changes the flag; a negative answer doesn't clear a notice already
    // pending.
    if (co_await crashed.value()) {
        crashNoticePending.set(true);
    }
}

// Opening the report also answers the crash notice, and the live view is hidden before the report
// is shown.
void FeedbackModel::openFeedback() {
    crashNoticePending.set(false);
    uses_.liveStatus.showsLive.set(false);
    uses_.liveStatus.showsReport.set(true);
}

void FeedbackModel::dismissCrashNotice() {
    crashNoticePending.set(false);
}

bool FeedbackModel::hasLivePhysicalDevice() const {
    auto live = uses_.sessions.liveIDs.get();
    auto rows = uses_.inventory.targets.get();
    return std::any_of(rows.begin(), rows.end(), [&](const DeviceTarget& row) {
        return !isVirtual(row.kind) && live.contains(row.id);
    });
}

// Both the name and the device identifier of an iPhone row are collected. Other kinds add nothing;
// for Android rows deviceModel puts the name into the report as the model.
std::vector<std::string> FeedbackModel::personalNames(const std::vector<DeviceTarget>& rows) {
    std::vector<std::string> names;
    for (auto& row : rows) {
        if (row.kind == DeviceKind::iPhone) {
            names.push_back(row.name);
            names.push_back(row.deviceID);
        }
    }
    return names;
}

std::string FeedbackModel::deviceModel(const DeviceTarget& row) {
    switch (row.kind) {
    case DeviceKind::androidPhone:
    case DeviceKind::emulator:
        return row.name;
    case DeviceKind::simulator: {
        std::string type = row.name;
        if (row.simulatorDeviceType) {
            // Keeps what follows the last dot: a type ending in ".iPhone-15" gives "iPhone-15". A
            // type without a dot is used whole, and without any type the row's name stands in.
            auto dot = row.simulatorDeviceType->rfind('.');
            type = dot == std::string::npos ? *row.simulatorDeviceType
                                            : row.simulatorDeviceType->substr(dot + 1);
        }
        return type + " \u00B7 " + row.detail;
    }
    case DeviceKind::iPhone:
        break;
    }
    // The model is the part of the detail before the first separator, or all of it if there is
    // none. When that part is empty or merely repeats the link's name it says nothing about the
    // model, so the plain "iPad" or "iPhone" is used.
    std::string first = row.detail.substr(0, row.detail.find(" \u00B7 "));
    if (!first.empty() && (!row.linkName || first != *row.linkName)) {
        return first;
    }
    return row.isIPad ? "iPad" : "iPhone";
}

// Takes a snapshot for the report from the inventory, the live ids, the error log and the recent
// agent calls; nothing in the model changes.
FeedbackSummary FeedbackModel::feedbackSummary(FeedbackTime now) const {
    FeedbackSummary summary = FeedbackSummary::forHost(now);
    summary.windowMode = services_.windowMode->mode.get() == WindowMode::full ? "full" : "compact";
    summary.developerMode = uses_.panes.developerMode();
    auto live = uses_.sessions.liveIDs.get();
    for (auto& row : uses_.inventory.targets.get()) {
        FeedbackSummary::Device device;
        device.kind = std::string(rawValue(row.kind));
        device.model = deviceModel(row);
        // Only virtual devices are reported by name. A physical device's name field is left unset,
        // since it may contain its owner's name.
        if (isVirtual(row.kind)) {
            device.name = row.name;
        }
        device.live = live.contains(row.id);
        summary.devices.push_back(std::move(device));
    }
    // Counts the live ids themselves, so a live device without an inventory row is included here
    // though it has no entry in the device list.
    summary.liveCount = static_cast<std::int64_t>(live.size());
    summary.errors = uses_.errorLog.orderedEntries();
    auto calls = services_.agentCalls->calls();
    constexpr std::size_t kept = 50;
    // Keeps the last 50 calls in their order: of 120 it starts at index 70, of 30 at index 0. The
    // size test is needed because the unsigned subtraction would wrap round for a shorter list.
    for (std::size_t i = calls.size() > kept ? calls.size() - kept : 0; i < calls.size(); ++i) {
        auto& call = calls[i];
        summary.agentCalls.push_back(FeedbackSummary::AgentCall::make(
            call.tool, call.started, call.durationSeconds, call.failed, call.errorText));
    }
    return summary;
}

// Joins the names the error log has gathered with those of the iPhones listed now; the set drops
// duplicates. The home folder's path and the account names are handed over separately.
ReportRedaction FeedbackModel::feedbackRedaction() const {
    std::set<std::string> names = uses_.errorLog.personalNames();
    for (auto& name : personalNames(uses_.inventory.targets.get())) {
        names.insert(name);
    }
    return ReportRedaction(names, Paths::process().home().string(), ReportRedaction::accountNames());
}

} // namespace obrisk
