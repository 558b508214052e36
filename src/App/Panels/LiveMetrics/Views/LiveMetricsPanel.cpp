/*
 * Builds the pane's widgets once and then redraws them from the model in refresh, which runs on
 * each observed change and when the panel is shown or hidden. Each refresh looks up the shown
 * device and its history, picks the visible part, and ends in follow, which starts or stops the
 * sampling. New samples change the metrics, which calls refresh again, so follow has to leave a
 * running task alone while its key stays the same.
 */
#include "App/Panels/LiveMetrics/Views/LiveMetricsPanel.h"

#include "App/Kit/WidgetMotion.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/PairTool.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panels/LiveMetrics/Views/PairLiveSectionView.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Status/LiveStatus.h"
#include "App/Status/Views/LiveTilesView.h"
#include "Runtime/MainExecutor.h"

#include <QVBoxLayout>

#include <chrono>
#include <variant>

namespace obrisk {

namespace liveMetricsPanelDetail {

QString qt(std::string_view text) {
    // The size is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace liveMetricsPanelDetail

LiveMetricsPanel::LiveMetricsPanel(LiveMetricsParts devices, PairControl* pairs, PaneEngagement engagement,
                                   QWidget* parent)
    : QWidget(parent), devices_(devices), engagement_(std::move(engagement)) {
    using namespace liveMetricsPanelDetail;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Without pairs both pair_ and pairMotion_ stay null, so code that uses either has to test
    // pair_ first, as refresh does.
    if (pairs) {
        pair_ = new PairLiveSectionView(devices_.pair, *pairs, devices_.main.executor(), engagement_, this);
        pair_->setContentsMargins(14, 8, 14, 6);
        pair_->hide();
        pairMotion_ = new WidgetMotion(pair_, StageMotion::gentle, StageMotion::fade, this);
        column->addWidget(pair_);
    }

    devicePart_ = new QWidget(this);
    // As tall as its rows: the room left below goes to the column's end, not between them.
    devicePart_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* part = new QVBoxLayout(devicePart_);
    part->setContentsMargins(14, 8, 14, 14);
    part->setSpacing(8);
    part->addWidget(new PaneSectionTitle(qt(LiveMetricsPane::sectionTitle), devicePart_));
    tiles_ = new LiveTilesView(devicePart_);
    tiles_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    part->addWidget(tiles_);
    // Tiles and waiting state both start hidden; the refresh at the end of the constructor brings
    // up the one that applies.
    tiles_->hide();
    tilesMotion_ = new WidgetMotion(tiles_, StageMotion::gentle, StageMotion::fade, this);
    empty_ = new HudEmpty(qt(LiveMetricsPane::symbol), qt(LiveMetricsPane::reading), std::nullopt,
                          std::nullopt, devicePart_);
    part->addWidget(empty_);
    empty_->hide();
    emptyMotion_ = new WidgetMotion(empty_, StageMotion::gentle, StageMotion::fade, this);
    note_ = new TuneNote(QString(), false, devicePart_);
    part->addWidget(note_);
    column->addWidget(devicePart_);

    noDevice_ = new HudEmpty(qt(LiveMetricsPane::symbol), qt(LiveMetricsPane::noDevice), std::nullopt,
                             std::nullopt, this);
    column->addWidget(noDevice_);
    column->addStretch(1);

    // The parameter is generic so that one lambda serves observables of different value types;
    // refresh reads the current values itself.
    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(devices_.shown.phase.observe(changed));
    watches_.push_back(devices_.shown.selectedID.observe(changed));
    watches_.push_back(devices_.inventory.targets.observe(changed));
    watches_.push_back(devices_.status.metrics().changes.observe(changed));
    watches_.push_back(devices_.pair.phase.observe(changed));
    watches_.push_back(engagement_.observe([this] { refresh(); }));
    // Draws the first state. onScreen_ is still false here, so follow gets no key and sampling
    // waits for showEvent.
    refresh();
}

LiveMetricsPanel::~LiveMetricsPanel() {
    // The subscriptions go before the task is cancelled, so no late change can reach refresh and
    // start the sampling again.
    watches_.clear();
    sampling_.cancel();
}

// Safe to call at any time on the main thread is not assumed elsewhere: every step derives from
// the current model values, so repeated calls settle on the same state.
void LiveMetricsPanel::refresh() {
    using namespace liveMetricsPanelDetail;
    const std::optional<DeviceTarget> shown = LiveMetricsPane::shownVirtualTarget(
        devices_.shown.phase.get(), devices_.inventory.targets.get(), devices_.shown.selectedID.get());
    // With no shown device the history is an empty one, and nothing is looked up.
    const MetricsHistory history =
        shown ? devices_.status.metrics().historyOf(shown->kind, shown->deviceID) : MetricsHistory{};
    part_ = LiveMetricsPane::device(shown, history);
    if (pair_) {
        pairMotion_->setShown(std::holds_alternative<PairTool::Running>(devices_.pair.phase.get()));
    }
    noDevice_->setVisible(part_ == LiveMetricsPane::Device::noVirtualDevice);
    devicePart_->setVisible(part_ != LiveMetricsPane::Device::noVirtualDevice);
    // With no device shown, the tiles, waiting state and note keep their last content, out of
    // sight inside the hidden devicePart_.
    if (shown) {
        const bool readings = part_ == LiveMetricsPane::Device::readings;
        // With readings present this sets the noProcess words, which do not show because the
        // waiting state is hidden below.
        empty_->titleLabel()->setText(qt(part_ == LiveMetricsPane::Device::reading
                                             ? LiveMetricsPane::reading
                                             : LiveMetricsPane::noProcess));
        // The tiles and the waiting state stand in one place: the tiles that go leave their
        // picture fading there while the waiting state fades in, and the waiting state gives way
        // at once to the tiles.
        if (readings) {
            // Hidden before the tiles are shown further down, so the two never take up room in the
            // column together.
            emptyMotion_->hideAtOnce();
        } else if (tilesMotion_->shown()) {
            // Over the whole pane, so the device part closing up under it does not cut it off.
            fadeOutPicture(tiles_, this, StageMotion::gentle);
            tilesMotion_->hideAtOnce();
        }
        // Has to follow fadeOutPicture above: without readings the tiles are emptied here, and the
        // fading picture needs their last content.
        tiles_->setContent(
            LiveTilesContent{readings ? LiveTilesContent::metricTiles(history) : std::vector<LiveTile>{}});
        tilesMotion_->setShown(readings);
        emptyMotion_->setShown(!readings);
        note_->setNote(QString::fromStdString(LiveMetricsPane::note(*shown)), false);
    }
    // Runs without a shown device as well, since that is how the key becomes none and the sampling
    // of the previous device stops.
    follow(shown);
}

void LiveMetricsPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Set before refresh, because follow reads it to form the key.
    onScreen_ = true;
    refresh();
}

void LiveMetricsPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    onScreen_ = false;
    refresh();
}

void LiveMetricsPanel::follow(const std::optional<DeviceTarget>& shown) {
    // A collapsed card hides its content: on screen stands for expanded.
    std::optional<std::string> key = LiveMetricsPane::samplingKey(engagement_.engaged(), onScreen_, shown);
    // Each new reading leads back here through refresh. Without this return the task would be
    // cancelled and restarted by its own samples.
    if (key == samplingKey_) {
        return;
    }
    samplingKey_ = key;
    // The old task is cancelled before another starts, so the panel does not sample two devices at
    // once.
    sampling_.cancel();
    sampling_ = {};
    if (key) {
        // A key exists only when shown has a value, so reading through it is valid here. The kind
        // and id are copied into the task, which runs on after the caller's target is gone.
        sampling_ = MainTask::start(
            devices_.main.executor(),
            [metrics = &devices_.status.metrics(), kind = shown->kind, deviceID = shown->deviceID](
                std::stop_token stop) { return metrics->run(kind, deviceID, std::chrono::seconds(1), stop); },
            "live metrics pane");
    }
}

} // namespace obrisk
