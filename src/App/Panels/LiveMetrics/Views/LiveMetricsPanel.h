#pragma once

// The Live Metrics pane: what the live simulator or emulator on the stage costs this machine (CPU,
// memory and network of its host processes over the last minute, sampled each second), under the
// running iOS + Android pair's own section. It samples only while it is on screen, its pane is the
// engaged one and a live simulator or emulator is shown, and reads only that device's minute.
//
//   auto* panel = new LiveMetricsPanel(LiveMetricsParts::of(devices), &pairs,
//                                      paneEngagement(PaneStore::of(devices.panes()), panel), parent);
//
// Main thread only.

#include "App/Panels/LiveMetrics/LiveMetricsPane.h"
#include "App/Panels/LiveMetrics/LiveMetricsParts.h"
#include "App/Panes/PaneEngagement.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class HudEmpty;
class LiveTilesView;
class PairControl;
class PairLiveSectionView;
class TuneNote;
class WidgetMotion;

class LiveMetricsPanel : public QWidget {
public:
    // Without `pairs` the pair's section never shows.
    LiveMetricsPanel(LiveMetricsParts devices, PairControl* pairs, PaneEngagement engagement = {},
                     QWidget* parent = nullptr);
    ~LiveMetricsPanel() override;

    void refresh();

    LiveMetricsPane::Device devicePart() const { return part_; }
    // The key the host sampling runs under now; none while it does not run.
    const std::optional<std::string>& samplingKey() const { return samplingKey_; }
    LiveTilesView* tiles() const { return tiles_; }
    HudEmpty* emptyState() const { return empty_; }
    HudEmpty* noDeviceState() const { return noDevice_; }
    TuneNote* note() const { return note_; }
    PairLiveSectionView* pairSection() const { return pair_; }
    // The pair's section and the tiles fade in and out on the gentle spring (linear 0.12 s under
    // reduced motion); the waiting state fades in and leaves at once for the tiles.
    WidgetMotion* pairMotion() const { return pairMotion_; }
    WidgetMotion* tilesMotion() const { return tilesMotion_; }
    WidgetMotion* emptyMotion() const { return emptyMotion_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void follow(const std::optional<DeviceTarget>& shown);

    LiveMetricsParts devices_;
    PaneEngagement engagement_;
    PairLiveSectionView* pair_ = nullptr;
    QWidget* devicePart_ = nullptr;
    LiveTilesView* tiles_ = nullptr;
    HudEmpty* empty_ = nullptr;
    TuneNote* note_ = nullptr;
    HudEmpty* noDevice_ = nullptr;
    WidgetMotion* pairMotion_ = nullptr;
    WidgetMotion* tilesMotion_ = nullptr;
    WidgetMotion* emptyMotion_ = nullptr;
    LiveMetricsPane::Device part_ = LiveMetricsPane::Device::noVirtualDevice;
    bool onScreen_ = false;
    std::optional<std::string> samplingKey_;
    MainTask sampling_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
