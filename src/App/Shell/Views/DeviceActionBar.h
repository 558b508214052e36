#pragma once

// The row of controls under the device on the stage: the device's hardware buttons in their
// groups, the capture controls (rotate, screenshot with Copy Screenshot on its context menu, and the
// record control, which becomes a red stop pill with the running time while the device records),
// and the view controls' menu (zoom, actual size, fit, device frame, touches, full screen).
//
//   auto* bar = new DeviceActionBar({inventory, stage, picture, windows, commands, live},
//                                   [] { toggleFullScreen(); });
//
// Main thread only.

#include "Runtime/Observable.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QMenu;

namespace obrisk {

class ShellDeviceCommands;
class ShellDeviceWindows;
class ShellInventory;
class ShellLivePanel;
class ShellPicture;
class ShellStage;
class ToolButton;
class MotionValue;
class WidgetMotion;

// The red stop pill of a running recording: a stop glyph on a red dot and the elapsed time.
class RecordStopPill : public QWidget {
public:
    // `live` gives the clock the running time is read by.
    RecordStopPill(ShellInventory& inventory, ShellDeviceCommands& commands, ShellLivePanel& live,
                   QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QString elapsedText() const;
    // Grows the drawing from this scale about the centre (the pill entering).
    void setContentScale(double scale);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ShellInventory& inventory_;
    ShellDeviceCommands& commands_;
    ShellLivePanel& live_;
    QTimer ticks_;
    bool hovering_ = false;
    bool pressed_ = false;
    double contentScale_ = 1;
};

class DeviceActionBar : public QWidget {
public:
    // The areas the bar reads and commands; `live` serves the stop pill.
    struct Areas {
        ShellInventory& inventory;
        ShellStage& stage;
        ShellPicture& picture;
        ShellDeviceWindows& windows;
        ShellDeviceCommands& commands;
        ShellLivePanel& live;
    };

    DeviceActionBar(Areas areas, std::function<void()> toggleFullScreen, QWidget* parent = nullptr);

    void refresh();
    // Adds a control of its own look at the end of the row (the picture quality control); it
    // draws its own surface and may hide itself, which gives its room back.
    void addTrailing(QWidget* control);
    ToolButton* hardwareButton(int index) const;
    ToolButton* rotate() const { return rotate_; }
    ToolButton* screenshot() const { return screenshot_; }
    ToolButton* record() const { return record_; }
    RecordStopPill* stopPill() const { return stop_; }
    // Record and the stop pill take each other's place with a scale from 0.85 and a fade.
    WidgetMotion* recordMotion() const { return recordMotion_; }
    WidgetMotion* stopMotion() const { return stopMotion_; }
    // A device of another shape (a watch, a phone) brings its own hardware buttons: they fade in on
    // the quick spring.
    MotionValue* hardwareMotion() const { return hardwareMotion_; }
    QMenu* viewMenu() const { return viewMenu_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void remakeHardware();

    Areas areas_;
    std::function<void()> toggleFullScreen_;
    QWidget* hardware_ = nullptr;
    QWidget* capture_ = nullptr;
    QWidget* view_ = nullptr;
    std::vector<ToolButton*> hardwareButtons_;
    std::vector<QWidget*> dividers_;
    bool watchShown_ = false;
    bool androidShown_ = false; // the bar holds Android's navigation keys
    bool made_ = false;
    ToolButton* rotate_ = nullptr;
    ToolButton* screenshot_ = nullptr;
    ToolButton* record_ = nullptr;
    RecordStopPill* stop_ = nullptr;
    WidgetMotion* recordMotion_ = nullptr;
    WidgetMotion* stopMotion_ = nullptr;
    MotionValue* hardwareMotion_ = nullptr;
    ToolButton* viewButton_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    Subscription subscription_;
};

} // namespace obrisk
