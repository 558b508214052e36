#pragma once

// The live panel: the status pill's pop-over, shown while the model's live-status flag is set.
// Its head says whether the shown device is live (with the time since its session began, counting
// up each second), its name and, for iPhones and simulators, its detail line; "Copy Diagnostics"
// puts the shown device's plain-text diagnosis on the clipboard, "Device Info" swaps the panel for
// the device information dialog. Clicking elsewhere closes it and clears the flag.
//
//   auto* panel = new LivePanelView(model, toolbar);   // a pop-over window, owned by the toolbar
//   panel->showUnder(pill);
//
// Main thread only.

#include "App/Shell/ViewModel/LivePanelContent.h"

#include <QFrame>

class QLabel;
class QPushButton;
class QTimer;

namespace obrisk {

class LivePanelView : public QFrame {
public:
    static constexpr int panelWidth = 356;

    explicit LivePanelView(ShellModel& model, QWidget* parent = nullptr);

    void refresh();
    // Shows the panel below `anchor`, its left edge at the anchor's, kept on the anchor's screen.
    void showUnder(QWidget* anchor);

    QLabel* stateLabel() const { return state_; }
    QLabel* timerLabel() const { return timer_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* detailLabel() const { return detail_; }
    QPushButton* copyDiagnostics() const { return copy_; }
    QPushButton* deviceInfo() const { return info_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();

    ShellModel& model_;
    LivePanelContent content_;
    QWidget* dot_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* timer_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* info_ = nullptr;
    QTimer* clock_ = nullptr;
};

} // namespace obrisk
