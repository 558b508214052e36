#pragma once

// The model's side of problem reports: the crash notice at launch, the report sheet's summary of
// this instant (devices, window mode, errors, the agents' recent calls) and the redaction of
// personal names.
//
//   co_await model.feedback().checkForCrashSinceLastLaunch(settings);
//   FeedbackSummary summary = model.feedback().feedbackSummary(now);
//
// Part of the app model (DevicesModel); main executor only. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "App/Feedback/FeedbackReport.h"
#include "App/Feedback/ReportRedaction.h"
#include "App/Model/ModelField.h"
#include "Devices/Contract/DeviceTarget.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class Clock;
class ErrorLog;
class InventoryModel;
class LiveStatus;
class MainExecutor;
class ModelPanes;
class SessionsModel;

class RecentAgentCalls;
class Settings;
class WindowModeStore;

class FeedbackModel {
public:
    // What the part works with, handed over by the model that owns it.
    struct Uses {
        Clock& clock;
        InventoryModel& inventory;
        SessionsModel& sessions;
        ErrorLog& errorLog;
        LiveStatus& liveStatus;
        MainExecutor& main;
        ModelPanes& panes;
    };

    struct Services {
        std::shared_ptr<WindowModeStore> windowMode; // the stage window's mode, for the summary
        std::shared_ptr<RecentAgentCalls> agentCalls;
    };

    FeedbackModel(Uses uses, Services services);

    ModelField<bool, FeedbackModel> crashNoticePending{false};
    // Raises crashNoticePending when a crash report of this app in `reports` (default: the crash
    // handler's folder) is newer than the previous launch; stores this launch. The folder is read
    // off the main executor.
    boost::asio::awaitable<void>
    checkForCrashSinceLastLaunch(Settings& defaults, std::optional<std::filesystem::path> reports = {});
    void openFeedback();
    // The person dismissed the crash notice without sending a report.
    void dismissCrashNotice();

    bool hasLivePhysicalDevice() const;
    FeedbackSummary feedbackSummary(FeedbackTime now) const;
    ReportRedaction feedbackRedaction() const;
    // The names and identifiers of iPhones, which reports must not show.
    static std::vector<std::string> personalNames(const std::vector<DeviceTarget>& rows);
    // The short model text of a device in a report.
    static std::string deviceModel(const DeviceTarget& row);

private:
    Uses uses_;
    Services services_;
};

} // namespace obrisk
