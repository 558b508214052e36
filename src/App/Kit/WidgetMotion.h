#pragma once

// The shell's motion on widgets, timed by the Qt-free rules of StageMotion.
//
// MotionValue animates one number towards a target with a spring (linear 0.12 s under reduced
// motion), ticking on a 60 Hz timer only while it moves:
//
//   MotionValue hover(StageMotion::quick, 0);
//   hover.onChange = [&](double) { update(); };
//   hover.setTarget(1);
//
// WidgetMotion shows and hides a widget that way: it fades (through an opacity effect that is only
// there while it moves) and may also slide or grow, which the owner applies from `look()`; a hidden
// widget is hidden once it has faded out.
//
//   WidgetMotion band(widget, StageMotion::gentle, StageMotion::fromTop(56));
//   band.setShown(chromeVisible);
//
// Both read the time from a clock the tests can set, and a test that only looks at end states can
// make every motion jump (setInstant). Main thread only.

#include "App/Kit/Look/StageMotion.h"

#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QPainter;

namespace obrisk {

class MotionValue : public QObject {
public:
    using Clock = std::function<double()>; // seconds

    MotionValue(StageMotion::Spring spring, double value, QObject* parent = nullptr);

    // Heads for `target` from where the value is now, with the spring given (or this value's own).
    void setTarget(double target);
    void setTarget(double target, StageMotion::Spring spring);
    // Goes there at once.
    void jump(double value);
    double value() const { return value_; }
    double target() const { return target_; }
    bool isMoving() const { return moving_; }
    // Brings the value to the clock's now (the timer does this every 1/60 s while it moves).
    void step();
    void finish();
    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setSpring(StageMotion::Spring spring) { spring_ = spring; }
    // Moves linearly in 0.12 s whatever the reduce-motion setting, as a hover highlight does.
    void setLinear(bool linear) { linear_ = linear; }

    std::function<void(double)> onChange;

    // Every motion jumps to its end (for tests that check end states only).
    static void setInstant(bool instant);
    static bool isInstant();
    // Whether a change in `widget` plays out: motion is not instant and its window is on screen (a
    // hidden window's views jump to where they end).
    static bool playsIn(const QWidget* widget);

private:
    double now() const;
    void set(double value);

    StageMotion::Spring spring_;
    StageMotion::Spring running_;
    bool reduced_ = false;
    bool linear_ = false;
    double value_ = 0;
    double from_ = 0;
    double target_ = 0;
    double start_ = 0;
    bool moving_ = false;
    QTimer timer_;
    Clock clock_;
};

class WidgetMotion : public QObject {
public:
    WidgetMotion(QWidget* widget, StageMotion::Spring spring, StageMotion::Transition transition,
                 QObject* parent = nullptr);

    // Shows or hides the widget with motion; at once while its window is not on screen. While it
    // fades out it takes no clicks: they go to what it uncovers, which the person already sees.
    void setShown(bool shown);
    // Hides the widget now, with no fade: a layer that leaves at once while another comes.
    void hideAtOnce();
    bool shown() const { return shown_; }
    bool isMoving() const { return value_.isMoving(); }
    StageMotion::Look look() const { return look_; }
    MotionValue& value() { return value_; }
    void setTransition(StageMotion::Transition transition) { transition_ = transition; }
    void setSpring(StageMotion::Spring spring) { value_.setSpring(spring); }

    // Called with each new look (the owner moves or scales the widget by it).
    std::function<void(const StageMotion::Look&)> onLook;

private:
    void apply(double shown);
    void passClicks(bool passing);

    QPointer<QWidget> widget_;
    StageMotion::Transition transition_;
    MotionValue value_;
    bool shown_ = false;
    bool reduced_ = false;
    // Made transparent to the mouse for its way out (it was not before).
    bool passingClicks_ = false;
    StageMotion::Look look_;
    QPointer<QGraphicsOpacityEffect> effect_;
};

// A picture of what a view showed, fading out where it `stood` on the spring given and deleted once
// gone; it takes no input. `look` gives its look for how far in it still is (1 down to 0): its
// opacity, and its scale about the centre of where it stood.
//
//   auto* gone = new FadingPicture(view->grab(), view->geometry(), StageMotion::gentle,
//                                  [](double in) { return StageMotion::Look{.opacity = in}; }, clock,
//                                  parent);
//   gone->show();
class FadingPicture : public QWidget {
public:
    using LookOf = std::function<StageMotion::Look(double)>;
    FadingPicture(QPixmap picture, QRect stood, StageMotion::Spring spring, LookOf look,
                  const MotionValue::Clock& clock, QWidget* parent);
    MotionValue& motion() { return motion_; }
    // Raised over its siblings at every step (a layout under it may raise its own widgets).
    bool keepsOnTop = false;
    // Where it moves from where it stood, for how far in it still is (1 down to 0): a picture that
    // leaves toward an edge; it stays in place without one.
    std::function<QPoint(double)> shift;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void place(double in);

    QPixmap picture_;
    QRect stood_;
    LookOf lookOf_;
    StageMotion::Look look_;
    MotionValue motion_;
};

// A picture of what `widget` shows now, laid into `parent` where the widget stands and fading out on
// `spring`: a view that goes while something takes its place, or, over the widget itself, the old
// look of a control whose label changes right after. With `toward`, the picture moves that far as it
// goes (only fades under reduced motion). None while the widget is not on screen.
FadingPicture* fadeOutPicture(QWidget* widget, QWidget* parent, StageMotion::Spring spring,
                              QPoint toward = {});

// Gives `widget` an opacity through its one opacity effect (a second effect would replace the
// first), which goes once the opacity is whole again, so a widget at rest draws without one.
void setOpacity(QWidget* widget, double opacity);

// `rect` at `scale` about its centre: where a widget growing in is laid out.
QRect scaledAboutCentre(const QRect& rect, double scale);
// Makes what `painter` draws next `scale` times its size about `centre`: a control drawn growing or
// pressed in place.
void scaleAbout(QPainter& painter, QPointF centre, double scale);

} // namespace obrisk
