#pragma once

// The layer over the shown device's picture for pointer inspection. While the person inspects, it
// takes the pointer over the picture: moving outlines the element under it, a click pins that
// element, and pointing at another one afterwards draws the gaps between the two with their
// lengths. A size label names the pointed-at (else the pinned) element with its size, and an
// action callout at the pinned element copies its selector or frame and unpins it. Outlines of
// what the tool highlights (a tree row the pointer is over) show even while not inspecting; then
// clicks pass through to the picture.
//
// Where no inspector panel keeps the tree current (the compact stage has no pane cards), the
// overlay keeps the tool's reading going itself while the person inspects.
//
//   auto* overlay = new InspectorOverlay(tool, [&] { return model.pictureSize().value_or(ShellSize{}); });
//   stage->setInspectorOverlay(overlay);
//
// Main thread only.

#include "App/Model/MainTask.h"
#include "App/Panels/Inspector/InspectorViewRules.h"
#include "Runtime/Observable.h"

#include <QAbstractButton>
#include <QWidget>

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

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool copied_ = false;
    bool hovering_ = false;
};

// The callout at the pinned element: copy selector, copy frame, unpin.
class InspectActions : public QWidget {
public:
    InspectActions(InspectorTool& tool, QWidget* parent);
    void show(const ControlNode& node);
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

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void keepReading();

    InspectorTool& tool_;
    std::function<ShellSize()> picture_;
    InspectActions* actions_ = nullptr;
    MainTask reading_; // the overlay's own run, while no panel reads
    std::vector<Subscription> watches_;
};

} // namespace obrisk
