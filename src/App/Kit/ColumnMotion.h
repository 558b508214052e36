#pragma once

// How the items of a laid-out column move when the column changes.
//
// ColumnGlide: when something above an item comes, goes or changes its height, the item glides
// from where it stood to the place its layout gives it now, on the spring of the change that moved
// it, instead of jumping there. An item that glides is drawn where it is on its way; its layout
// keeps the place it ends at. Under reduced motion items go to their places at once (what comes and
// goes only fades), and so do they while the column itself is being resized, which follows the
// pointer.
//
//   ColumnGlide glide(StageMotion::gentle, pane);
//   glide.trackEach(*pane->layout());     // every widget of the column
//   glide.setSpring(StageMotion::quick);  // the next change is a small one
//
// ScaledSlot holds one widget and lays it out at a scale about the slot's centre, or moved along y,
// while the slot keeps the room the widget takes at rest: a block that grows or slides into its
// place as it fades in, with nothing under it moving on the way.
//
//   auto* slot = new ScaledSlot(parent);
//   slot->setContent(new ColorRows(...));
//   motion->onLook = [slot](const StageMotion::Look& look) { slot->setScale(look.scale); };
//
// Main thread only.

#include "App/Kit/WidgetMotion.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <map>
#include <optional>

class QLayout;

namespace obrisk {

class ColumnGlide final : public QObject {
public:
    explicit ColumnGlide(StageMotion::Spring spring, QObject* parent = nullptr);

    // Follows `widget`'s place among its siblings from now on, until it is destroyed.
    void track(QWidget* widget);
    // Follows every widget laid out by `layout` now.
    void trackEach(const QLayout& layout);
    // The spring the moves that follow take.
    void setSpring(StageMotion::Spring spring) { spring_ = spring; }
    StageMotion::Spring spring() const { return spring_; }
    void setClock(MotionValue::Clock clock);
    bool isMoving() const;
    // Brings every glide to the clock's now (the motions' timers do it every frame).
    void step();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Glide {
        QPointer<QWidget> widget;
        MotionValue* motion = nullptr;
        QPoint from;
        QPoint to; // where it is heading
        std::optional<QPoint> pending; // where its layout placed it in the passes of a change
        bool pendingSqueezed = false; // in a pass with less room than the column asks for
        QPoint shown; // where it is drawn
        int parentWidth = -1;
        bool placed = false; // seen on screen at `to`, so a new place is a move
        bool placing = false;
    };

    void moved(Glide& glide);
    void commit();
    // Laid out in less height than it asks for: a pass before its parent gives it its new room.
    static bool squeezed(const QWidget* column);
    // Stands where it is now, at rest.
    void settle(Glide& glide);
    void put(Glide& glide, double progress);

    StageMotion::Spring spring_;
    MotionValue::Clock clock_;
    std::map<QObject*, Glide> glides_;
    QTimer committing_; // once the layout's passes are over
};

class ScaledSlot final : public QWidget {
public:
    explicit ScaledSlot(QWidget* parent = nullptr);

    // Holds `content` from now on; the widget held before goes.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    void setScale(double scale);
    double scale() const { return scale_; }
    void setOffset(int offset);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QPointer<QWidget> content_;
    double scale_ = 1;
    int offset_ = 0;
};

} // namespace obrisk
