#pragma once

// The Studio tool panel: the "Capture", "Design" and "Access" tabs over the one Studio model, and
// the model's status line under them (always in the error look). The panel keeps nothing: the tab,
// the message and everything the tabs show live in the model. A new tab's content fades in from 6
// points below while the old one fades out; the status line comes up from the bottom and goes back
// down (both only fade, in 0.12 s, under reduced motion). The content scrolls within its own room,
// under the tab control and over the status line.
//
//   auto* panel = new StudioPanel(StudioModel::shared(), openEditor, parent);
//
// Main thread only.

#include "App/Kit/WidgetMotion.h"
#include "App/Studio/StudioModel.h"

#include <QWidget>

#include <functional>
#include <vector>

class QStackedWidget;
class QVBoxLayout;

namespace obrisk {

class FittedScroll;
class HudMessage;
class CapturePane;
class DesignPane;
class AccessPane;
template <typename Value>
class PaneSegmentsOf;

class StudioPanel final : public QWidget {
public:
    using OpenEditor = std::function<void(const CaptureProject&)>;

    StudioPanel(StudioModel& studio, OpenEditor openEditor, QWidget* parent = nullptr);

    CapturePane* capture() const noexcept { return capture_; }
    DesignPane* design() const noexcept { return design_; }
    AccessPane* access() const noexcept { return access_; }
    PaneSegmentsOf<StudioModel::Tab>* tabs() const noexcept { return tabs_; }
    HudMessage* statusLine() const noexcept { return status_; }
    // The tab content's own scroll.
    FittedScroll* contentScroll() const noexcept { return scroll_; }
    WidgetMotion& contentMotion() noexcept { return *contentMotion_; }
    WidgetMotion& statusMotion() noexcept { return *statusMotion_; }
    void setMotionClock(const MotionValue::Clock& clock);

private:
    void showTab(StudioModel::Tab tab);
    void showMessage(const std::optional<std::string>& message);

    StudioModel& studio_;
    PaneSegmentsOf<StudioModel::Tab>* tabs_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    FittedScroll* scroll_ = nullptr;
    CapturePane* capture_ = nullptr;
    DesignPane* design_ = nullptr;
    AccessPane* access_ = nullptr;
    HudMessage* status_ = nullptr;
    QVBoxLayout* content_ = nullptr;
    QVBoxLayout* statusRoom_ = nullptr;
    std::optional<StudioModel::Tab> shownTab_;
    WidgetMotion* contentMotion_ = nullptr;
    WidgetMotion* statusMotion_ = nullptr;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
