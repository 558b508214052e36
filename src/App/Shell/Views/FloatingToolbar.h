#pragma once

// The glass capsule over the stage: the device-list toggle (when offered), the shown device's name
// with its status pill, and while the device is live its quick actions (open a URL, inspect, the
// Studio control, disconnect). Dragging the bar where no control takes the press moves the
// window. The pill is a button in developer mode on a live device (it opens and closes the live
// panel), else a label.
//
//   auto* bar = new FloatingToolbar({inventory, stage, picture, windows, commands, live, tools}, true);
//
// Main thread only.

#include "App/Kit/ToolButton.h"
#include "App/Shell/ViewModel/StageViewModel.h"
#include "Runtime/Observable.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace obrisk {

class LivePanelView;
class MotionValue;
class ShellDeviceCommands;
class ShellDeviceWindows;
class ShellInventory;
class ShellLivePanel;
class ShellPicture;
class ShellStage;
class ShellTools;
class ToolButton;

// The status pill: a coloured dot or glyph and the status word.
class LiveStatusView : public QWidget {
public:
    LiveStatusView(ShellStage& stage, ShellLivePanel& live, QWidget* parent = nullptr);
    void show(const SessionStatus& status, const LiveStatusPill& pill);
    QSize sizeHint() const override;
    // Whether a press opens and closes the live panel (developer mode on a live device).
    bool opensPanel() const { return pill_.interactive; }
    // Opens the live panel, or closes it when open, as a click on the pill does.
    void press();
    // The tool button's feedback behind the pill: hover and press on the quick spring, the open
    // panel's fill on the gentle one.
    FeedbackMotion& feedbackMotion() { return feedback_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    IconFeedback feedback() const;
    void retarget(StageMotion::Spring spring);

    ShellStage& stage_;
    ShellLivePanel& live_;
    SessionStatus status_;
    LiveStatusPill pill_;
    bool hovering_ = false;
    bool pressing_ = false;
    bool shownActive_ = false;
    FeedbackMotion feedback_;
};

class FloatingToolbar : public QWidget {
public:
    // The areas the bar, its status pill and its live panel read and command.
    struct Areas {
        ShellInventory& inventory;
        ShellStage& stage;
        ShellPicture& picture;
        ShellDeviceWindows& windows;
        ShellDeviceCommands& commands;
        ShellLivePanel& live;
        ShellTools& tools;
    };

    FloatingToolbar(Areas areas, bool showsDevices, QWidget* parent = nullptr);

    void refresh();
    // Whether the bar starts with the device-list toggle (the full window lists its devices always).
    void setShowsDevices(bool shows);
    const ToolbarItems& items() const { return items_; }
    ToolButton* button(ToolbarItems::Item item) const;
    QLabel* name() const { return name_; }
    LiveStatusView* status() const { return status_; }
    // The live panel, once it has been shown.
    LivePanelView* livePanel() const { return livePanel_; }
    // While the phase changes the items, the size the bar is drawn at on its way to theirs.
    QSize sizeHint() const override;
    MotionValue* sizeMotion() const { return sizeMotion_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void click(ToolbarItems::Item item);
    void applySizeMotion();
    void showLivePanel(bool shown);

    Areas areas_;
    bool showsDevices_;
    ToolbarItems items_;
    QWidget* content_ = nullptr; // the row at its own size
    QHBoxLayout* row_ = nullptr;
    MotionValue* sizeMotion_ = nullptr; // 0 at from_ .. 1 at target_
    QSize from_;
    QSize target_;
    std::vector<QPointer<QWidget>> entering_; // items fading in with the size
    ConnectionPhase::Kind phase_ = ConnectionPhase::Kind::idle;
    QWidget* title_ = nullptr;
    QLabel* name_ = nullptr;
    LiveStatusView* status_ = nullptr;
    QWidget* divider_ = nullptr;
    std::map<ToolbarItems::Item, ToolButton*> buttons_;
    LivePanelView* livePanel_ = nullptr;
    std::optional<std::string> selected_;
    Subscription subscription_;
    Subscription developerWatch_;
};

} // namespace obrisk
