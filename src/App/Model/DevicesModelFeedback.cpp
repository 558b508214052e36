// The model's side of problem reports: the crash notice at launch, the report sheet's summary of
// this instant and the redaction of personal names.

#include "App/Model/DevicesModel.h"

#include "App/Feedback/CrashNotice.h"
#include "App/Feedback/DiagnosticText.h"
#include "App/Feedback/ErrorLog.h"
#include "App/Feedback/FeedbackSources.h"
#include "App/Model/ModelFeedbackHost.h"
#include "App/Model/PaneStore.h"
#include "App/Model/WindowModeStore.h"
#include "Runtime/Paths.h"

#include <algorithm>

namespace obrisk {

boost::asio::awaitable<void>
DevicesModel::checkForCrashSinceLastLaunch(Settings& defaults, std::optional<std::filesystem::path> reports) {
    auto folder = reports ? *reports : CrashReports::folder(Paths::process());
    OneShot<bool> crashed;
    CrashNotice::checkSinceLastLaunch(
        main_, defaults, folder, CrashReports::processName(), [&clock = clock_] { return clock.wallNow(); },
        [crashed](bool found) { crashed.settle(found); });
    if (co_await crashed.value()) {
        crashNoticePending.set(true);
    }
}

void DevicesModel::openFeedback() {
    crashNoticePending.set(false);
    liveStatus_->showsLive.set(false);
    liveStatus_->showsReport.set(true);
}

void DevicesModel::dismissCrashNotice() {
    crashNoticePending.set(false);
}

bool DevicesModel::hasLivePhysicalDevice() const {
    auto live = liveIDs.get();
    auto rows = targets.get();
    return std::any_of(rows.begin(), rows.end(), [&](const DeviceTarget& row) {
        return !isVirtual(row.kind) && live.contains(row.id);
    });
}

std::vector<std::string> DevicesModel::personalNames(const std::vector<DeviceTarget>& rows) {
    std::vector<std::string> names;
    for (auto& row : rows) {
        if (row.kind == DeviceKind::iPhone) {
            names.push_back(row.name);
            names.push_back(row.deviceID);
        }
    }
    return names;
}

std::string DevicesModel::deviceModel(const DeviceTarget& row) {
    switch (row.kind) {
    case DeviceKind::androidPhone:
    case DeviceKind::emulator:
        return row.name;
    case DeviceKind::simulator: {
        std::string type = row.name;
        if (row.simulatorDeviceType) {
            auto dot = row.simulatorDeviceType->rfind('.');
            type = dot == std::string::npos ? *row.simulatorDeviceType
                                            : row.simulatorDeviceType->substr(dot + 1);
        }
        return type + " \u00B7 " + row.detail;
    }
    case DeviceKind::iPhone:
        break;
    }
    std::string first = row.detail.substr(0, row.detail.find(" \u00B7 "));
    if (!first.empty() && (!row.linkName || first != *row.linkName)) {
        return first;
    }
    return row.isIPad ? "iPad" : "iPhone";
}

FeedbackSummary DevicesModel::feedbackSummary(FeedbackTime now) const {
    FeedbackSummary summary = FeedbackSummary::forHost(now);
    summary.windowMode = windowMode_->mode.get() == WindowMode::full ? "full" : "compact";
    summary.developerMode = panes_->showsDeveloperTools.get();
    auto live = liveIDs.get();
    for (auto& row : targets.get()) {
        FeedbackSummary::Device device;
        device.kind = std::string(rawValue(row.kind));
        device.model = deviceModel(row);
        if (isVirtual(row.kind)) {
            device.name = row.name;
        }
        device.live = live.contains(row.id);
        summary.devices.push_back(std::move(device));
    }
    summary.liveCount = static_cast<std::int64_t>(live.size());
    summary.errors = errorLog_->orderedEntries();
    auto calls = agentCalls_->calls();
    constexpr std::size_t kept = 50;
    for (std::size_t i = calls.size() > kept ? calls.size() - kept : 0; i < calls.size(); ++i) {
        auto& call = calls[i];
        summary.agentCalls.push_back(FeedbackSummary::AgentCall::make(
            call.tool, call.started, call.durationSeconds, call.failed, call.errorText));
    }
    return summary;
}

ReportRedaction DevicesModel::feedbackRedaction() const {
    std::set<std::string> names = errorLog_->personalNames();
    for (auto& name : personalNames(targets.get())) {
        names.insert(name);
    }
    return ReportRedaction(names, Paths::process().home().string(), ReportRedaction::accountNames());
}

// --- The report sheet's view of the model -------------------------------------------------------

ModelFeedbackHost::ModelFeedbackHost(DevicesModel& model, std::function<std::string()> diagnostics)
    : model_(model), diagnostics_(std::move(diagnostics)) { }

bool ModelFeedbackHost::hasLivePhysicalDevice() const {
    return model_.hasLivePhysicalDevice();
}

FeedbackSummary ModelFeedbackHost::feedbackSummary(FeedbackTime now) {
    return model_.feedbackSummary(now);
}

ReportRedaction ModelFeedbackHost::feedbackRedaction() {
    return model_.feedbackRedaction();
}

std::string ModelFeedbackHost::diagnostics() {
    if (diagnostics_) {
        return diagnostics_();
    }
    return model_.liveStatus().diagnostics();
}

Subscription ModelFeedbackHost::watchLivePhone(std::function<void(bool)> changed) const {
    DevicesModel& model = model_;
    auto tell = [&model, changed = std::move(changed)](const auto&) {
        changed(model.hasLivePhysicalDevice());
    };
    auto both = std::make_shared<std::pair<Subscription, Subscription>>(model.targets.observe(tell),
                                                                        model.liveIDs.observe(tell));
    return Subscription([both] {
        both->first.reset();
        both->second.reset();
    });
}

} // namespace obrisk
