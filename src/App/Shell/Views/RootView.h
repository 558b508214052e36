#pragma once

// The stage window's content. In compact mode, while a device is being chosen, the welcome card;
// otherwise the stage: the device area between the two pane-column slots, with the toolbar band
// above it and the action-bar and footer bands below, drawn over the row so they hug a live
// picture and stay centred over the middle column. The toolbar and action bar show while the
// pointer is over the stage, a pane is shown or the device records, and always while it is not
// live. In full-window mode the window is three columns: the device list, the stage with its
// toolbar, action bar and footer one above the other, and the tool column. It publishes the
// picture's frame in the window (the pane store's phone frame) and refits the window when the
// choice between welcome and stage changes.
//
//   auto* root = new RootView(model, surfaceOf, showWindow);
//   root->setFollow([&](bool animated) { follower.follow(animated); });
//   root->setMode(WindowMode::full);
//
// Main thread only.

#include "App/Shell/ViewModel/StageViewModel.h"
#include "App/Shell/Views/DeviceListMaker.h"
#include "App/ShellAreas/ShellModel.h"
#include "App/Stage/WindowMode.h"
#include "Runtime/Observable.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace obrisk {

class DeviceActionBar;
class DeviceListColumn;
class FadingPicture;
class FloatingToolbar;
class PhoneStage;
class StageFooter;
class ToolColumnView;
class WelcomeView;
class MotionValue;
class WidgetMotion;

class RootView : public QWidget {
public:
    // `model`: every area, since the welcome card, the stage, its toolbar, action bar and footer and
    // the side columns it composes read all of them between them; each child gets only its own.
    // `makeList`: the device list of the full window's sidebar and of the welcome card (none: the
    // plain list of rows).
    RootView(ShellModel model, std::function<QWidget*()> currentSurface,
             std::function<void(const std::string&)> showWindow, QWidget* parent = nullptr,
             const DeviceListMaker& makeList = {});
    ~RootView() override;

    // Refits the stage window (animated when the welcome card comes or goes).
    void setFollow(std::function<void(bool animated)> follow) { follow_ = std::move(follow); }
    void setMode(WindowMode mode);
    // Told whether the pane cards and their rail belong on screen: only beside the compact stage,
    // never over the welcome card (whose window is too small for them) nor in the full window.
    void setPanesShown(std::function<void(bool shown)> shown);
    bool panesShown() const { return mode_ == WindowMode::compact && !showsWelcome(); }
    // Whether the recording of the shown device keeps the chrome up.
    void refresh();

    bool chromeVisible() const { return chromeVisible_; }
    bool showsWelcome() const;
    PhoneStage* stage() const { return stage_; }
    StageFooter* footer() const { return footer_; }
    FloatingToolbar* toolbar() const { return toolbar_; }
    DeviceActionBar* actionBar() const { return actionBar_; }
    WelcomeView* welcome() const { return welcome_; }
    // The full window's side columns (hidden in compact mode); the plain list when no maker was given.
    DeviceListColumn* deviceList() const { return deviceList_; }
    QWidget* deviceListView() const { return listView_; }
    ToolColumnView* toolColumn() const { return toolColumn_; }
    // The bands the floating toolbar and the device action bar are placed in.
    QWidget* toolbarBand() const { return toolbarBand_; }
    QWidget* actionBarBand() const { return actionBarBand_; }
    // How the toolbar and action-bar bands come and go.
    WidgetMotion* toolbarMotion() const { return toolbarMotion_; }
    WidgetMotion* actionBarMotion() const { return actionBarMotion_; }
    // The full window's tool column width, moving to a newly chosen width.
    MotionValue* toolWidthMotion() const { return toolWidth_; }
    // A change of window mode cross-fades with the gentle spring: the layout as it was lies over the
    // new one (beside this view, in its parent) and fades out while the new one fades in. The layer
    // while it fades, and the clock it fades by (tests set it).
    QWidget* modeFade() const;
    MotionValue* modeFadeMotion() const;
    std::function<double()> motionClock;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    void placeFull();
    int footerHeightFor(int width, int band) const;

    ShellModel model_;
    WindowMode mode_ = WindowMode::compact;
    std::function<void(bool)> follow_;
    std::function<void(bool)> panesShown_;
    bool hovering_ = false;
    bool chromeVisible_ = true;
    bool choosing_ = false;
    StageLayout::SideExtra extra_;
    WelcomeView* welcome_ = nullptr;
    PhoneStage* stage_ = nullptr;
    QWidget* toolbarBand_ = nullptr;
    FloatingToolbar* toolbar_ = nullptr;
    DeviceActionBar* actionBar_ = nullptr;
    QWidget* actionBarBand_ = nullptr;
    StageFooter* footer_ = nullptr;
    DeviceListColumn* deviceList_ = nullptr;
    QWidget* listView_ = nullptr; // the sidebar's list, made or plain
    ToolColumnView* toolColumn_ = nullptr;
    // The chrome bands slide and fade with the stage's gentle spring; welcome and stage cross-fade.
    WidgetMotion* toolbarMotion_ = nullptr;
    WidgetMotion* actionBarMotion_ = nullptr;
    WidgetMotion* welcomeMotion_ = nullptr;
    WidgetMotion* stageMotion_ = nullptr;
    WidgetMotion* footerMotion_ = nullptr;
    MotionValue* toolWidth_ = nullptr;
    QPointer<FadingPicture> modeFade_;
    Subscription subscription_;
    Subscription panesWatch_;
};

} // namespace obrisk
