#pragma once

// The app's small capsule icon button: one symbol in a 30 x 28 capsule that reacts to hover and
// press with a soft fill, marks an "on" state with a fill of its own, carries a minus badge for
// something minimized, and is disabled by giving it a reason, which becomes its tooltip.
//
//   auto* button = new ToolButton(parent);
//   button->setState({.title = "Inspect elements", .symbol = "scope", .active = inspecting});
//   button->onClick = [&] { model.toggleInspect(); };
//
// Main thread only.

#include "App/Kit/Look/StageMotion.h"
#include "App/Kit/Look/ToolButtonLook.h"

#include "App/Kit/WidgetMotion.h"

#include <QAbstractButton>
#include <QColor>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace obrisk {

// The fill behind a control's content and its press scale, on their way to each new state's own:
// the quick spring for hover and press, the gentle one for on and off. The owner is repainted as
// they move. Shared by the tool button and the controls that draw their own label with its feedback.
class FeedbackMotion {
public:
    explicit FeedbackMotion(QWidget* owner);
    // Heads for the look of `feedback`, whose fill is `fill`, with `spring`; nothing when it is
    // headed there already.
    void retarget(const IconFeedback& feedback, const QColor& fill, StageMotion::Spring spring);
    QColor shownFill() const;
    double shownScale() const;
    MotionValue& motion() { return *motion_; }

private:
    MotionValue* motion_; // 0: the drawing as it was, 1: as the state has it
    QColor fillFrom_ = Qt::transparent;
    QColor fillTo_ = Qt::transparent;
    double scaleFrom_ = 1;
    double scaleTo_ = 1;
};

// The colour of a feedback's fill: the press and hover fills, `activeFill` for the on state; clear
// otherwise.
QColor iconFeedbackFill(const IconFeedback& feedback, const QColor& activeFill);

class ToolButton : public QAbstractButton {
public:
    explicit ToolButton(QWidget* parent = nullptr);
    ToolButton(ToolButtonState state, std::function<void()> onClick, QWidget* parent = nullptr);

    // The owner gives new inputs whenever its model changes.
    void setState(ToolButtonState state);
    const ToolButtonState& state() const { return state_; }
    std::function<void()> onClick;
    // A colour for the symbol that replaces the primary one (the red of a recording control).
    void setTint(std::optional<QColor> tint);
    void setActiveFill(QColor fill);
    // Forces a look without interaction (for pictures of a chosen state).
    void setPreview(std::optional<ControlPreview> preview);
    void setReducedMotion(bool reduced) { reducedMotion_ = reduced; }
    // A rounded rectangle of `size` and corner `radius` in place of the capsule (the hardware
    // buttons), with a 1.5-point accent border while it has keyboard focus.
    void setRoundedRect(QSize size, double radius);

    // The symbol pulses: its opacity swings down and back once a second while it is on (a control
    // whose work is under way, such as a recording).
    void setPulsing(bool pulsing);
    bool pulsing() const { return pulse_.isActive(); }
    // The symbol's opacity `seconds` into a pulse: 1, down to 0.35 half a second in, back to 1.
    static double pulseOpacity(double seconds);

    // Grows the drawing from this scale about the centre (a control entering with a scale).
    void setContentScale(double scale);
    double contentScale() const { return contentScale_; }
    // Turns the symbol about its centre (a collapse chevron), in degrees.
    void setSymbolRotation(double degrees);
    double symbolRotation() const { return symbolRotation_; }

    QSize sizeHint() const override;
    // What is drawn now: the fill behind the symbol and the press scale, on their way to the state's
    // own with the quick spring (hover, press) or the gentle one (on and off).
    QColor shownFill() const;
    double shownScale() const;
    MotionValue& feedbackMotion() { return feedback_.motion(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    IconFeedback feedback() const;
    // Heads the drawn fill and scale for the state's own, with `spring`.
    void retarget(StageMotion::Spring spring);

    ToolButtonState state_;
    std::optional<QColor> tint_;
    std::optional<QColor> activeFill_;
    std::optional<ControlPreview> preview_;
    bool hovering_ = false;
    bool reducedMotion_ = false;
    std::optional<QSize> size_;
    std::optional<double> radius_;
    double contentScale_ = 1;
    double symbolRotation_ = 0;
    FeedbackMotion feedback_{this};
    QTimer pulse_;
    QElapsedTimer pulseClock_;
};

// Paints the shared icon-button feedback behind a control's content (a capsule, or a rounded
// rectangle of `radius`) and gives the colour its icon takes.
QColor paintIconFeedback(QPainter& painter, const QRectF& rect, double radius, const IconFeedback& feedback,
                         const QColor& activeFill);

} // namespace obrisk
