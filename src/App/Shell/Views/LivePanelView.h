#pragma once

// The live panel: the status pill's pop-over, shown while the model's live-status flag is set.
// Its head says whether the shown device is live (with the time since its session began, counting
// up each second), its name, its model and Android version once read and, for iPhones and
// simulators, its detail line; an orange box gives advice while the link struggles, and the live
// tiles (frame rate, host cost, connection, battery, storage) follow each second. While it is open
// the model samples the shown device's host cost and reads its vitals. "Copy Diagnostics"
// puts the shown device's plain-text diagnosis on the clipboard, "Device Info" swaps the panel for
// the device information dialog. Clicking elsewhere closes it and clears the flag.
//
//   // a pop-over window, owned by the toolbar
//   auto* panel = new LivePanelView(model.inventory, model.stage, model.live, toolbar);
//   panel->showUnder(pill);
//
// Main thread only.

#include "App/Shell/ViewModel/LivePanelContent.h"
#include "Runtime/Observable.h"

#include <QFrame>

#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

namespace obrisk {

class LiveTilesView;
class ShellInventory;
class WidgetMotion;
class ShellLivePanel;
class ShellStage;

class LivePanelView : public QFrame {
public:
    static constexpr int panelWidth = 356;

    LivePanelView(ShellInventory& inventory, ShellStage& stage, ShellLivePanel& live,
                  QWidget* parent = nullptr);

    void refresh();
    // Shows the panel below `anchor`, its left edge at the anchor's, kept on the anchor's screen.
    void showUnder(QWidget* anchor);

    QLabel* stateLabel() const { return state_; }
    QLabel* timerLabel() const { return timer_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* detailLabel() const { return detail_; }
    QLabel* modelLabel() const { return model_line_; }
    QLabel* osLabel() const { return os_; }
    QWidget* adviceBox() const { return advice_; }
    // The advice box comes in growing from 0.97 about its centre as it fades, and the room it takes
    // opens with it, on the panel's gentle spring (a 0.12 s fade under reduced motion).
    WidgetMotion* adviceMotion() const { return adviceMotion_; }
    QLabel* adviceText() const { return adviceText_; }
    LiveTilesView* tiles() const { return tiles_; }
    QPushButton* copyDiagnostics() const { return copy_; }
    QPushButton* deviceInfo() const { return info_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();
    // Its height: all it holds, or, when that passes the bottom of the room below the pill, the
    // room, with the tiles scrolling between the head and the buttons.
    void fitHeight();
    // The advice box inside its room, as far in as its motion has come.
    void placeAdvice();

    ShellInventory& inventory_;
    ShellStage& stage_;
    ShellLivePanel& live_;
    LivePanelContent content_;
    QWidget* dot_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* timer_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* model_line_ = nullptr;
    QLabel* os_ = nullptr;
    QWidget* adviceRoom_ = nullptr;
    QWidget* advice_ = nullptr;
    QLabel* adviceText_ = nullptr;
    WidgetMotion* adviceMotion_ = nullptr;
    LiveTilesView* tiles_ = nullptr;
    QScrollArea* tilesScroll_ = nullptr;
    // The lowest the panel may reach on screen while shown: the bottom of the main window (or of
    // the screen, when that comes first); none while it is not placed.
    std::optional<int> bottomLimit_;
    QPushButton* copy_ = nullptr;
    QPushButton* info_ = nullptr;
    QTimer* clock_ = nullptr;
    // The frame-rate tile follows each reading as it is taken, so it shows the figure Copy
    // Diagnostics copies at the same moment.
    Subscription readings_;
};

} // namespace obrisk
