#pragma once

// The layer over the shown device's picture for pointer inspection. While the person inspects, it
// takes the pointer over the picture: moving outlines the element under it, a click pins that
// element, and pointing at another one afterwards draws the gaps between the two with their
// lengths. A size label names the pointed-at (else the pinned) element with its size, and an
// action callout at the pinned element copies its selector or frame and unpins it. Outlines of
// what the tool highlights (a tree row the pointer is over) show even while not inspecting; then
// clicks pass through to the picture.
//
// Outlines, gap lines and callouts follow their elements with a quick spring and fade as they come
// and go (under reduced motion they jump to their new place and fade linearly).
//
// Where no inspector panel keeps the tree current (the compact stage has no pane cards), the
// overlay keeps the tool's reading going itself while the person inspects.
//
//   auto* overlay = new InspectorOverlay(tool, [&] { return
//   model.picture.pictureSize().value_or(ShellSize{}); }); stage->setInspectorOverlay(overlay);
//
// Main thread only.

#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Inspector/InspectorViewRules.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

namespace obrisk {

class InspectorTool;

// A flat callout button: a copy symbol (a green check mark once copied) and its title.
class InspectCopyButton : public QAbstractButton {
public:
    InspectCopyButton(QString title, QString tooltip, QWidget* parent);
    void setCopied(bool copied);
    bool isCopied() const { return copied_; }
    QSize sizeHint() const override;
    // 0: the symbol before the last change, 1: the one it has now.
    MotionValue& symbolMotion() { return symbolMotion_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool copied_ = false;
    bool hovering_ = false;
    MotionValue symbolMotion_;
};

// The callout at the pinned element: copy selector, copy frame, unpin.
class InspectActions : public QWidget {
public:
    InspectActions(InspectorTool& tool, QWidget* parent);
    // The element the callout acts on; its copy buttons follow the tool's copied record.
    void setNode(const ControlNode& node);
    InspectCopyButton* selectorButton() const { return selector_; }
    InspectCopyButton* frameButton() const { return frame_; }
    QAbstractButton* unpinButton() const { return unpin_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InspectorTool& tool_;
    ControlNode node_;
    InspectCopyButton* selector_ = nullptr;
    InspectCopyButton* frame_ = nullptr;
    QAbstractButton* unpin_ = nullptr;
};

class InspectorOverlay : public QWidget {
public:
    InspectorOverlay(InspectorTool& tool, std::function<ShellSize()> picture, QWidget* parent = nullptr);
    ~InspectorOverlay() override;

    InspectOverlayLayers layers() const;
    InspectActions* actions() const { return actions_; }
    // Where the size label is drawn now (none without one).
    std::optional<ShellRect> labelRect() const;
    // Where the outlines are drawn now, and how opaque each layer is (pinned outline, hover
    // outline, gap lines, size label, action callout).
    std::optional<ShellRect> drawnPinnedRect() const;
    std::optional<ShellRect> drawnHoveredRect() const;
    std::array<double, 5> layerOpacities() const;
    // Every motion of the overlay and its callouts; they all read the clock given (tests set it).
    std::vector<MotionValue*> motions();
    void setMotionClock(const MotionValue::Clock& clock);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The frames of the hovered element, the pinned one and the one the size label names.
    struct Frames {
        std::optional<UnitRect> hovered;
        std::optional<UnitRect> pinned;
        std::optional<UnitRect> labelled;
        bool operator==(const Frames&) const = default;
    };

    void refresh();
    void keepReading();
    void follow(const InspectOverlayLayers& target);
    void placeActions();
    // Where the size label goes, whether or not it shows yet.
    std::optional<ShellRect> labelPlace() const;
    Frames drawnFrames() const;
    ShellRect screen() const;
    bool onScreen() const;

    InspectorTool& tool_;
    std::function<ShellSize()> picture_;
    InspectActions* actions_ = nullptr;
    // What each layer shows; kept while it fades out after the tool let it go.
    std::optional<ControlNode> pinned_;
    std::optional<ControlNode> hovered_;
    std::optional<ControlNode> labelled_;
    std::vector<InspectGeometry::Gap> gaps_; // the tool's, for the lengths
    Frames from_;
    Frames to_;
    MotionValue glide_; // 0: drawn at from_, 1: at to_
    MotionValue pinnedFade_;
    MotionValue hoverFade_;
    MotionValue gapsFade_;
    MotionValue labelFade_;
    WidgetMotion* actionsMotion_ = nullptr;
    MainTask reading_; // the overlay's own run, while no panel reads
    std::vector<Subscription> watches_;
};

} // namespace obrisk
