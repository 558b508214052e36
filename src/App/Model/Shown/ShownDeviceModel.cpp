// The stage's side of the app model: the selection, the phase, the notice and the lease notice,
// the shown picture and its size, and the show-touches overlay of every live picture.

#include "App/Model/Shown/ShownDeviceModel.h"

#include "App/Feedback/ErrorLog.h"
#include "App/Model/ModelPanes.h"
#include "App/Status/LiveStatus.h"
#include "Devices/Common/ErrorText.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Settings.h"

#include <algorithm>

namespace obrisk {

namespace shownDetail {

constexpr std::string_view holdingText =
    "Obrisk is holding this device until it confirms the last session closed. ";

} // namespace shownDetail

ShownDeviceModel::ShownDeviceModel(Uses uses) : uses_(uses) {
    Settings& defaults = uses_.settings;
    if (auto edge = defaults.number(longEdgeKey); edge && *edge > 0) {
        phoneLongEdge.set(*edge);
    }
    showsTouches.set(defaults.boolean(showsTouchesKey).value_or(false));
}

ShownDeviceModel::~ShownDeviceModel() = default;

// --- Setters and their follow-up work ---------------------------------------------------------

void ShownDeviceModel::setSelectedID(std::optional<std::string> id) {
    std::optional<std::string> before = selectedID.get();
    selectedID.set(id);
    selectionChangedForLeaseNotice();
    links_.selectionChanged(before);
    updateTouchFeedback();
}

void ShownDeviceModel::setPhase(ConnectionPhase next) {
    phase.set(next);
    links_.phaseChanged(next);
    if (next.is(ConnectionPhase::Kind::failed)) {
        uses_.liveStatus.note(oneLine(next.text), ErrorEntry::Source::stage);
    } else if (next.is(ConnectionPhase::Kind::lost)) {
        uses_.liveStatus.note(oneLine(next.text), ErrorEntry::Source::stream);
    }
    updateTouchFeedback();
}

void ShownDeviceModel::setNotice(std::optional<std::string> text) {
    bool changed = notice.set(text);
    if (changed && text && !(leaseNotice_ && leaseNotice_->text == *text)) {
        uses_.errorLog.record(ErrorEntry::Source::notice, text, uses_.clock.wallNow());
    }
}

void ShownDeviceModel::setStaleClaim(std::optional<StaleClaim> claim) {
    staleClaim.set(std::move(claim));
}

void ShownDeviceModel::setShowsDevices(bool shown) {
    showsDevices.set(shown);
}

void ShownDeviceModel::setDeviceSearch(std::string text) {
    deviceSearch.set(std::move(text));
}

void ShownDeviceModel::setShowsDeviceFrame(bool shown) {
    showsDeviceFrame.set(shown);
}

void ShownDeviceModel::setShowsTouches(bool on) {
    showsTouches.set(on);
    uses_.settings.setValue(showsTouchesKey, on);
    updateTouchFeedback();
}

void ShownDeviceModel::moveSearchFocus() {
    searchFocus.set(searchFocus.get() + 1);
}

void ShownDeviceModel::setPictureSize(PictureSize size) {
    pictureSize.set(size);
}

void ShownDeviceModel::setIsStageVisible(bool visible) {
    isStageVisible.set(visible);
    updateTouchFeedback();
}

void ShownDeviceModel::setShowsURLEntry(bool shown) {
    showsURLEntry.set(shown);
}

boost::asio::awaitable<void> ShownDeviceModel::clearNoticeSoon(std::stop_token stop) {
    if (stop.stop_requested()) {
        co_return; // the model may be going
    }
    auto shown = notice.get();
    if (!shown || shown->find("lease") != std::string::npos) {
        co_return;
    }
    try {
        co_await uses_.clock.sleep(std::chrono::seconds(5), stop);
    } catch (const Cancelled&) {
        co_return;
    }
    if (notice.get() == shown) {
        setNotice(std::nullopt);
    }
}

bool ShownDeviceModel::isChoosingDevice() const {
    return phase.get().is(ConnectionPhase::Kind::idle) && !selectedID.get() && !uses_.panes.showsAnyPane();
}

// --- The picture --------------------------------------------------------------------------------

void ShownDeviceModel::setShownSurface(std::shared_ptr<DeviceSurface> surface) {
    currentSurface_ = std::move(surface);
    surfaceGeneration.set(surfaceGeneration.get() + 1);
    for (const LivePicture& picture : links_.livePictures()) {
        if (picture.surface) {
            if (auto channel = picture.surface->touchFeedback()) {
                channel->clear();
            }
        }
    }
    updateTouchFeedback();
}

void ShownDeviceModel::zoom(double factor) {
    // From what is drawn: the filled column draws its own size, not the edge kept for a chosen one.
    std::optional<double> drawn = drawnLongEdge.get();
    double from = fillsColumn.get() && drawn && *drawn > 0 ? *drawn : phoneLongEdge.get();
    double edge = std::clamp(from * factor, smallestLongEdge, largestLongEdge);
    phoneLongEdge.set(edge);
    fillsColumn.set(false);
    uses_.settings.setValue(longEdgeKey, edge);
    refit();
}

void ShownDeviceModel::setPhoneLongEdge(double edge) {
    phoneLongEdge.set(edge);
    fillsColumn.set(false);
    refit();
}

void ShownDeviceModel::refit() {
    if (follower_) {
        follower_(true);
    }
}

// --- Lease notice -------------------------------------------------------------------------------

void ShownDeviceModel::postLeaseNotice(const std::string& reason, const std::string& id) {
    std::string text = std::string(shownDetail::holdingText) + oneLine(reason);
    leaseNotice_ = LeaseNotice{id, text};
    uses_.errorLog.record(ErrorEntry::Source::lease, text, uses_.clock.wallNow());
    setNotice(text);
    leaseNoticeTimeout_.cancel();
    if (links_.isTerminating()) {
        // The notice goes with the app; a timer started now would outlive the model.
        leaseNoticeTimeout_ = MainTask();
        return;
    }
    leaseNoticeTimeout_ = MainTask::start(
        uses_.main.executor(),
        [this](std::stop_token stop) -> boost::asio::awaitable<void> { return leaseNoticeExpiry(stop); },
        "lease notice");
}

boost::asio::awaitable<void> ShownDeviceModel::leaseNoticeExpiry(std::stop_token stop) {
    try {
        co_await uses_.clock.sleep(leaseNoticeLifetime, stop);
    } catch (const Cancelled&) {
        co_return;
    }
    clearLeaseNotice(std::nullopt);
}

void ShownDeviceModel::clearLeaseNotice(const std::optional<std::string>& id) {
    if (!leaseNotice_ || (id && *id != leaseNotice_->id)) {
        return;
    }
    std::string text = leaseNotice_->text;
    leaseNotice_.reset();
    leaseNoticeTimeout_.cancel();
    leaseNoticeTimeout_ = MainTask();
    if (notice.get() == text) {
        setNotice(std::nullopt);
    }
}

void ShownDeviceModel::cancelLeaseNoticeTimer() {
    leaseNoticeTimeout_.cancel();
}

boost::asio::awaitable<void> ShownDeviceModel::leaseNoticeTimerEnded() const {
    co_await MainTask(leaseNoticeTimeout_).finished();
}

void ShownDeviceModel::selectionChangedForLeaseNotice() {
    if (leaseNotice_ && selectedID.get() != leaseNotice_->id) {
        clearLeaseNotice(std::nullopt);
    }
}

// --- Touch feedback -----------------------------------------------------------------------------

std::shared_ptr<TouchFeedbackChannel>
ShownDeviceModel::touchFeedback(const std::shared_ptr<DeviceSurface>& surface) {
    return surface ? surface->touchFeedback() : nullptr;
}

void ShownDeviceModel::updateTouchFeedback() {
    bool stageShowsLive = isStageVisible.get() && phase.get().is(ConnectionPhase::Kind::live);
    auto selected = selectedID.get();
    bool touches = showsTouches.get();
    for (const LivePicture& picture : links_.livePictures()) {
        bool shown = picture.inWindow || (stageShowsLive && selected == picture.id);
        if (auto channel = touchFeedback(picture.surface)) {
            channel->setEnabled(shown && touches);
        }
    }
}

} // namespace obrisk
