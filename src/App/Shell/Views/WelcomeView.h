#pragma once

// The card the stage shows while no device is open: a small phone-and-Mac illustration, the
// product's name with its Alpha badge, after an unexpected quit the crash notice with its Save
// Report and Dismiss buttons, a hint that depends on whether any device can be chosen, and the
// device list to choose one from. Any empty part of it moves the window.
//
//   stage->setContent(new WelcomeView(model.inventory, model.stage, model.pair, model.tools));
//
// Main thread only.

#include "App/Shell/Views/DeviceListMaker.h"
#include "Runtime/Observable.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace obrisk {

class DeviceListColumn;
class ShellInventory;
class ShellPair;
class ShellStage;
class ShellTools;
class WidgetMotion;

class WelcomeView : public QWidget {
public:
    // `makeList`: the welcome card's device list with its buttons (none: the plain list of rows).
    // `pair` and `tools` serve the device list it shows.
    WelcomeView(ShellInventory& inventory, ShellStage& stage, ShellPair& pair, ShellTools& tools,
                QWidget* parent = nullptr, const DeviceListMaker& makeList = {});
    ~WelcomeView() override;

    // Reads the model again (also run on every model change).
    void refresh();
    QWidget* crashNotice() const { return crashNotice_; }
    // The crash notice comes and goes with the gentle spring, fading as the rows below it move.
    WidgetMotion* crashNoticeMotion() const { return crashMotion_; }
    QLabel* hint() const { return hint_; }
    DeviceListColumn* deviceList() const { return list_; }
    QWidget* madeList() const { return made_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ShellInventory& inventory_;
    ShellStage& stage_;
    ShellPair& pair_;
    ShellTools& tools_;
    QWidget* card_ = nullptr;
    QWidget* crashNotice_ = nullptr;
    WidgetMotion* crashMotion_ = nullptr;
    QLabel* hint_ = nullptr;
    DeviceListColumn* list_ = nullptr;
    QWidget* made_ = nullptr;
    Subscription subscription_;
};

} // namespace obrisk
