/*
 * Draws a push button whose fill and size glide between states. Pointer, press, enabled and
 * preview changes lead to retarget(), which asks look() for the goal and sends two motion values
 * toward 0 or 1. Their callbacks request a repaint, and paintEvent() blends the resting and hot
 * fills and scales the box by the current values. The spinner is a child widget, so it is placed
 * by placeRing() and not painted here.
 */
#include "App/Kit/PaneButton.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace obrisk {

namespace panebutton_detail {

constexpr int ringSize = 12;
// Between a leading symbol and the title.
constexpr double leadingGap = 5;

QFont labelFont(bool semibold) {
    return ShellStyle::font(12, semibold ? QFont::DemiBold : QFont::Medium);
}

} // namespace panebutton_detail

PaneButton::PaneButton(const QString& title, Kind kind, QWidget* parent)
    : QPushButton(title, parent), kind_(kind) {
    using namespace panebutton_detail;
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFont(labelFont(kind == Kind::primary));
    setMinimumHeight(static_cast<int>(controlHeight));
    ring_ = new ProgressRing(ringSize, this);
    ring_->hide();
    hot_ = new MotionValue(StageMotion::gentle, 0, this);
    press_ = new MotionValue(StageMotion::quick, 0, this);
    // The callbacks ignore the number they are given, since painting reads the motion values
    // itself.
    hot_->onChange = [this](double) { update(); };
    press_->onChange = [this](double) { update(); };
    // Qt has already changed isDown() when it emits these signals, so look() sees the new state.
    connect(this, &QAbstractButton::pressed, this, [this] { retarget(); });
    connect(this, &QAbstractButton::released, this, [this] { retarget(); });
}

// Neither the look nor the size hint depends on loading, so only the spinner and the painting need
// refreshing.
void PaneButton::setLoading(bool loading) {
    if (loading == loading_) {
        return;
    }
    loading_ = loading;
    placeRing();
    update();
}

void PaneButton::setLeadingBusy(bool busy) {
    // Placed again even when unchanged: the spinner moves with the title's width.
    leadingBusy_ = busy;
    placeRing();
    update();
}

QRectF PaneButton::leadingRect() const {
    QRectF box = QRectF(rect());
    // Symbol, gap and title are measured as one block. A 12-point symbol, the gap of 5 and a title
    // 43 wide make 60, so in a button 100 wide the symbol starts at 20.
    double width =
        leadingSize_ + panebutton_detail::leadingGap + QFontMetricsF(font()).horizontalAdvance(text());
    double left = box.center().x() - width / 2;
    return {left, box.center().y() - leadingSize_ / 2, leadingSize_, leadingSize_};
}

void PaneButton::placeRing() {
    // One spinner serves both uses. Loading wins and centres it, and without a leading symbol
    // there is no place for the busy form, so it stays hidden.
    bool busyLeading = leadingBusy_ && !leading_.isEmpty() && !loading_;
    ring_->setVisible(loading_ || busyLeading);
    if (busyLeading) {
        QPointF centre = leadingRect().center();
        ring_->move(static_cast<int>(std::lround(centre.x() - ring_->width() / 2.0)),
                    static_cast<int>(std::lround(centre.y() - ring_->height() / 2.0)));
    } else {
        // The spinner stands where the title would, which keeps its room.
        ring_->move((width() - ring_->width()) / 2, (height() - ring_->height()) / 2);
    }
}

void PaneButton::setSymbol(QString name, double size, double weight) {
    symbol_ = std::move(name);
    symbolSize_ = size;
    symbolWeight_ = weight;
    updateGeometry();
    update();
}

void PaneButton::setPreview(std::optional<ControlPreview> preview) {
    preview_ = preview;
    retarget();
}

PaneButtonLook PaneButton::look() const {
    return PaneButtonLook::of({.kind = kind_,
                               .enabled = isEnabled(),
                               .hovering = hovering_,
                               .pressed = isDown(),
                               .focused = hasFocus(),
                               .preview = preview_,
                               .reducedMotion = ReducedMotion::isOn()});
}

QSize PaneButton::sizeHint() const {
    PaneButtonLook shown = look();
    QFontMetrics metrics(font());
    // A symbol replaces the title, so the text and any leading symbol then count for nothing. A
    // 10-point symbol in a plain button gives 10 + 2 · 8 = 26, as wide as the button is high.
    double label = symbol_.isEmpty() ? metrics.horizontalAdvance(text()) : symbolSize_;
    if (symbol_.isEmpty() && !leading_.isEmpty()) {
        label += leadingSize_ + panebutton_detail::leadingGap;
    }
    int width = static_cast<int>(std::ceil(label + 2 * shown.horizontalPadding));
    return {width, static_cast<int>(controlHeight)};
}

// Must run after the state it depends on has changed, because it reads everything anew through
// look().
void PaneButton::retarget() {
    PaneButtonLook target = look();
    bool playing = MotionValue::playsIn(this);
    auto head = [playing](MotionValue& value, double to) {
        if (playing) {
            value.setTarget(to);
        } else {
            // When motion is not playing the value goes straight to its goal, so the button does
            // not show a stale state.
            value.jump(to);
        }
    };
    head(*hot_, target.hot ? 1 : 0);
    // Under reduced motion a press neither shrinks nor animates.
    if (ReducedMotion::isOn()) {
        // Jumping also ends a shrink that was under way when reduced motion came on.
        press_->jump(0);
    } else {
        head(*press_, target.scale < 1 ? 1 : 0);
    }
    // Needed even if neither value moves: outline, label and opacity are taken from the state
    // directly and not animated.
    update();
}

void PaneButton::paintEvent(QPaintEvent*) {
    using namespace panebutton_detail;
    PaneButtonLook now = look();
    // The resting end of the blend leaves out hover and press, and passes on only the focused
    // preview. A hover or pressed preview here would make both ends hot and leave nothing to
    // blend.
    PaneButtonLook rest =
        PaneButtonLook::of({.kind = kind_,
                            .enabled = isEnabled(),
                            .focused = hasFocus(),
                            .preview = preview_ == ControlPreview::focused ? preview_ : std::nullopt});
    // The hot end is asked for as a press, which makes each kind hot. It stays at the default
    // enabled state, as only its fill is used; the fading of a disabled button comes from the
    // painter's opacity.
    PaneButtonLook hot =
        PaneButtonLook::of({.kind = kind_,
                            .pressed = true,
                            .focused = hasFocus(),
                            .preview = preview_ == ControlPreview::focused ? preview_ : std::nullopt});
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(now.opacity);
    // Halfway through a press the scale is 0.985. The 0.97 has to match the pressed scale in
    // PaneButtonLook, because retarget() only checks whether that is below 1.
    double scale = 1 - (1 - 0.97) * press_->value();
    QRectF box = QRectF(rect());
    // Moving the centre to the origin and back makes the button shrink about its middle instead of
    // its top left corner.
    painter.translate(box.center());
    painter.scale(scale, scale);
    painter.translate(-box.center());
    QColor fill =
        ShellStyle::blend(ShellStyle::colour(rest.fill), ShellStyle::colour(hot.fill), hot_->value());
    ShellStyle::paintControlBox(painter, box, controlRadius, fill, ShellStyle::colour(now.outline),
                                now.outlineWidth);
    const QColor label = tint_.value_or(ShellStyle::colour(now.label));
    // While loading, neither branch runs, so the box is drawn empty under the spinner.
    if (!loading_ && !symbol_.isEmpty()) {
        QRectF glyph(box.center() - QPointF(symbolSize_ / 2, symbolSize_ / 2),
                     QSizeF(symbolSize_, symbolSize_));
        Symbols::paint(painter, glyph, symbol_, label, symbolWeight_);
    } else if (!loading_) {
        painter.setFont(font());
        painter.setPen(label);
        QRectF title = box;
        if (!leading_.isEmpty()) {
            // The symbol and the title are centred together.
            QRectF glyph = leadingRect();
            if (!leadingBusy_) {
                Symbols::paint(painter, glyph, leading_, label);
            }
            // The rectangle is just as wide as the text, so centring inside it keeps the title
            // right after the gap.
            title = QRectF(glyph.right() + leadingGap, box.top(),
                           QFontMetricsF(font()).horizontalAdvance(text()), box.height());
        }
        painter.drawText(title, Qt::AlignCenter | Qt::TextSingleLine, text());
    }
}

void PaneButton::setLeadingSymbol(QString name, double size) {
    if (name == leading_ && size == leadingSize_) {
        return;
    }
    leading_ = std::move(name);
    leadingSize_ = size;
    updateGeometry();
    update();
}

void PaneButton::setTint(std::optional<QColor> tint) {
    if (tint != tint_) {
        tint_ = tint;
        update();
    }
}

void PaneButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    // Set before retarget(), which would otherwise aim for the previous hover state.
    hovering_ = true;
    retarget();
}

void PaneButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    hovering_ = false;
    retarget();
}

void PaneButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // Hover counts only while enabled, so disabling a button under the pointer must cool its fill,
    // and enabling it must warm it again without a new enter event.
    if (event->type() == QEvent::EnabledChange) {
        retarget();
    }
}

void PaneButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    // The spinner's position is worked out from the button's size, so it would be off centre after
    // a resize.
    placeRing();
}

// Limits clicks to the rounded shape: the point (0, 0) lies outside the corner arc and does not
// count. The full rectangle is used, so the shrink of a press does not move the edge under the
// pointer.
bool PaneButton::hitButton(const QPoint& pos) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), controlRadius, controlRadius);
    return shape.contains(QPointF(pos));
}

} // namespace obrisk
