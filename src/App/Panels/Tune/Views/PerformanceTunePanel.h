#pragma once

// The Tune Performance pane: a picker over the simulators and emulators, and the chosen device's
// view below it. Choosing a device only moves the model's tune target; the panel follows, building a
// fresh view (all its sections' state starting over) that fades in while the old one goes at once.
// Without a simulator or emulator it shows only its empty state.
//
//   auto* panel = new PerformanceTunePanel(tune, services, paneEngagement(store, ToolPanel::tune));
//
// Main thread only.

#include "App/Panels/Tune/TuneParts.h"
#include "App/Panels/Tune/TuneServices.h"
#include "App/Panes/PaneEngagement.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace obrisk {

class DeviceTuneView;
class HudEmpty;
template <class Value>
class PaneOptionsOf;
class WidgetMotion;

class PerformanceTunePanel : public QWidget {
public:
    PerformanceTunePanel(TuneParts tune, TuneServices services, PaneEngagement engagement = {},
                         QWidget* parent = nullptr);
    ~PerformanceTunePanel() override;

    static std::vector<std::pair<std::string, std::string>> options(const std::vector<DeviceTarget>& targets);

    void refresh();

    HudEmpty* emptyState() const { return empty_; }
    QWidget* pickerPart() const { return picker_; }
    PaneOptionsOf<std::string>* picker() const { return options_; }
    DeviceTuneView* deviceView() const { return view_; }

private:
    TuneParts tune_;
    TuneServices services_;
    PaneEngagement engagement_;
    HudEmpty* empty_ = nullptr;
    QWidget* picker_ = nullptr;
    PaneOptionsOf<std::string>* options_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    DeviceTuneView* view_ = nullptr;
    std::unique_ptr<WidgetMotion> entrance_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
