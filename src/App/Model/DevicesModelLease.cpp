// The lease notice (a device held because its last session did not close in a confirmed way) and
// the show-touches overlay of every live picture.

#include "App/Model/DevicesModel.h"
#include "Devices/Common/ErrorText.h"

#include "Devices/Common/ConnectionLog.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"

namespace obrisk {

namespace leaseDetail {

// The trailing space matters: postLeaseNotice appends the reason directly after this text.
constexpr std::string_view holdingText =
    "Obrisk is holding this device until it confirms the last session closed. ";

} // namespace leaseDetail

// One lease notice exists at a time. A new one replaces the stored id and text, and cancels the
// earlier timer so that it can't cut the new notice short.
void DevicesModel::postLeaseNotice(const std::string& reason, const std::string& id) {
    std::string text = std::string(leaseDetail::holdingText) + oneLine(reason);
    leaseNotice_ = LeaseNotice{id, text};
    errorLog_->record(ErrorEntry::Source::lease, text, clock_.wallNow());
    setNotice(text);
    leaseNoticeTimeout_.cancel();
    if (isTerminating.get()) {
        // The notice goes with the app; a timer started now would outlive the model.
        leaseNoticeTimeout_ = MainTask();
        return;
    }
    leaseNoticeTimeout_ = MainTask::start(
        main_.executor(),
        [this](std::stop_token stop) -> boost::asio::awaitable<void> { return leaseNoticeExpiry(stop); },
        "lease notice");
}

boost::asio::awaitable<void> DevicesModel::leaseNoticeExpiry(std::stop_token stop) {
    try {
        co_await clock_.sleep(leaseNoticeLifetime, stop);
    } catch (const Cancelled&) {
        co_return;
    }
    // Passing no id clears whatever notice is held.
    clearLeaseNotice(std::nullopt);
}

// An id limits the clearing to that device's notice, so a connect of device B leaves a notice
// about device A in place; nullopt matches any.
void DevicesModel::clearLeaseNotice(const std::optional<std::string>& id) {
    if (!leaseNotice_ || (id && *id != leaseNotice_->id)) {
        return;
    }
    // Copied before the reset, because the comparison below still needs it.
    std::string text = leaseNotice_->text;
    leaseNotice_.reset();
    leaseNoticeTimeout_.cancel();
    leaseNoticeTimeout_ = MainTask();
    // The general notice is shared with other messages. If something else has replaced the lease
    // text since, that newer message stays.
    if (notice.get() == text) {
        setNotice(std::nullopt);
    }
}

void DevicesModel::selectionChangedForLeaseNotice() {
    if (leaseNotice_ && selectedID.get() != leaseNotice_->id) {
        clearLeaseNotice(std::nullopt);
    }
}

std::shared_ptr<TouchFeedbackChannel>
DevicesModel::touchFeedback(const std::shared_ptr<DeviceSurface>& surface) {
    return surface ? surface->touchFeedback() : nullptr;
}

// Brings each session's touch channel in line with what is visible. A session counts as shown in
// its own window, or on the stage when the stage is visible, live and has it selected. A warm
// session in neither place is switched off even while showsTouches is on.
void DevicesModel::updateTouchFeedback() {
    auto windows = poppedOut.get();
    bool stageShowsLive = isStageVisible.get() && phase.get().is(ConnectionPhase::Kind::live);
    auto selected = selectedID.get();
    bool touches = showsTouches.get();
    for (const auto& [id, session] : sessions_) {
        bool shown = windows.ids.contains(id) || (stageShowsLive && selected == id);
        if (auto channel = touchFeedback(session.backend->surface())) {
            channel->setEnabled(shown && touches);
        }
    }
}

} // namespace obrisk
