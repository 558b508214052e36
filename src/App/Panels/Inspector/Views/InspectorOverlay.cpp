/*
 * Draws the inspector's marks over the device picture and passes the pointer back to the tool. A
 * change in the tool or a resize runs refresh, which works out the target layers, has follow aim
 * the animations at them, places the action callout and starts or stops reading. Painting draws
 * what follow stored, at the point the animations have reached. The frames glide together on one
 * progress value, while each layer fades on its own. Frames are kept as fractions of the picture,
 * so a resize moves the drawing without starting a glide.
 */
#include "App/Panels/Inspector/Views/InspectorOverlay.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Panels/Inspector/InspectorMotion.h"
#include "App/Panels/Inspector/InspectorTool.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace obrisk {

namespace inspectoroverlay_detail {

constexpr double labelHeight = 18;
// labelSize measures with these numbers and paintEvent steps through the pieces with them, so the
// text fits its box as long as both use the same ones.
constexpr double labelPadding = 6;
constexpr double labelSpacing = 5;

QRectF toQt(const ShellRect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

// The shared card look of the callouts: window background, hairline edge, a soft shadow below.
void paintCallout(QPainter& painter, const QRectF& rect, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Three faint rounded rectangles, the largest first, add up to a soft edge: all three overlap
    // close to the card and fewer do further out. For i = 3 the shape reaches 1.5 points past the
    // card on each side, and the shift of 1 downwards makes the shadow heavier below.
    for (int i = 3; i >= 1; --i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 20));
        painter.drawRoundedRect(rect.translated(0, 1).adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5),
                                radius + i, radius + i);
    }
    painter.setBrush(ShellStyle::windowBackground());
    painter.setPen(QPen(ShellStyle::withAlpha(ShellStyle::primary(), 0.09), 1));
    // Moving in by half a point puts the 1-point stroke wholly inside the rectangle.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.restore();
}

// The size label's pieces, in order, with the width each takes.
struct LabelPiece {
    QString text;
    QFont font;
    QColor colour;
    double width = 0;
};

std::vector<LabelPiece> labelPieces(const ControlNode& node, const ShellSize& picture) {
    std::vector<LabelPiece> pieces;
    auto add = [&pieces](QString text, QFont font, QColor colour, double widest) {
        // Long text loses its middle, so its start and end stay readable. The width is taken from
        // the shortened text and rounded up: an advance of 41.2 takes 42.
        QFontMetricsF metrics(font);
        QString shown = metrics.elidedText(text, Qt::ElideMiddle, widest);
        double width = std::min(metrics.horizontalAdvance(shown), widest);
        pieces.push_back({shown, font, colour, std::ceil(width)});
    };
    // A limit of 1e6 leaves the role and the size in full for practical purposes, while the name
    // and id are cut at 150 and 120 points.
    add(QString::fromStdString(node.role), ShellStyle::font(10, QFont::DemiBold), ShellStyle::accent(), 1e6);
    InspectWords words(node);
    if (words.name) {
        add(QString::fromStdString(*words.name), ShellStyle::font(10), ShellStyle::primary(), 150);
    }
    if (words.id) {
        add(QStringLiteral("#") + QString::fromStdString(*words.id), ShellStyle::font(10),
            ShellStyle::secondary(), 120);
    }
    add(QString::fromStdString(InspectGeometry::sizeText(node.frame, picture)),
        ShellStyle::monospacedDigits(10), ShellStyle::secondary(), 1e6);
    return pieces;
}

ShellSize labelSize(const std::vector<LabelPiece>& pieces) {
    // Spacing falls between pieces, so three pieces take two: widths of 40, 60 and 50 give 2 * 6 +
    // 2 * 5 + 150 = 172. The list must not be empty, because the unsigned count would wrap;
    // labelPieces adds at least the role and the size.
    double width = 2 * labelPadding + labelSpacing * static_cast<double>(pieces.size() - 1);
    for (const LabelPiece& piece : pieces) {
        width += piece.width;
    }
    return {width, labelHeight};
}

void paintOutline(QPainter& painter, const ShellRect& rect, bool pinned) {
    QRectF box = toQt(rect);
    QColor accent = ShellStyle::accent();
    painter.setPen(Qt::NoPen);
    painter.setBrush(ShellStyle::withAlpha(accent, pinned ? 0.06 : 0.16));
    painter.drawRect(box);
    // Qt centres a stroke on its path, so moving in by half the pen's width keeps the accent line
    // inside the frame. The white line below lies 1 to 2 points outside it, which keeps the mark
    // visible on a picture close to the accent colour.
    double inner = pinned ? 2 : 1;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(accent, inner));
    painter.drawRect(box.adjusted(inner / 2, inner / 2, -inner / 2, -inner / 2));
    painter.setPen(QPen(ShellStyle::withAlpha(Qt::white, 0.7), 1));
    painter.drawRect(box.adjusted(-1.5, -1.5, 1.5, 1.5));
}

// `gap` where it is drawn now; its length is `measured`'s (the gap it is heading for).
void paintGap(QPainter& painter, const InspectGeometry::Gap& gap, const InspectGeometry::Gap& measured,
              const ShellRect& screen, const ShellSize& picture) {
    bool horizontal = gap.axis == InspectGeometry::Gap::Axis::horizontal;
    QPointF from;
    QPointF to;
    if (horizontal) {
        // Rounding down and adding a half centres the 1-point line on a row of points, which keeps
        // it sharp: a screen at y 20 with height 300 and a fraction of 0.25 gives 95.5. Both ends
        // use the same y, so the line stays level.
        double y = std::floor(screen.y + gap.from.y * screen.height) + 0.5;
        from = {std::round(screen.x + gap.from.x * screen.width), y};
        to = {std::round(screen.x + gap.to.x * screen.width), y};
    } else {
        double x = std::floor(screen.x + gap.from.x * screen.width) + 0.5;
        from = {x, std::round(screen.y + gap.from.y * screen.height)};
        to = {x, std::round(screen.y + gap.to.y * screen.height)};
    }
    QPainterPath path;
    path.moveTo(from);
    path.lineTo(to);
    // A tick across each end, 3 points to either side, marks where the measured distance starts
    // and stops.
    for (QPointF end : {from, to}) {
        QPointF across = horizontal ? QPointF(0, 3) : QPointF(3, 0);
        path.moveTo(end - across);
        path.lineTo(end + across);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ShellStyle::orange(), 1));
    painter.drawPath(path);

    QFont font = ShellStyle::monospacedDigits(9, QFont::DemiBold);
    QString text = QString::fromStdString(InspectGeometry::lengthText(measured, picture));
    // The extra 8 leaves 4 points on each side of the text. The height of 13 is twice the corner
    // radius, so the ends are half circles. The capsule is painted after the line and covers its
    // middle.
    double width = std::ceil(QFontMetricsF(font).horizontalAdvance(text)) + 8;
    QPointF middle = (from + to) / 2;
    QRectF capsule(middle.x() - width / 2, middle.y() - 6.5, width, 13);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ShellStyle::orange());
    painter.drawRoundedRect(capsule, 6.5, 6.5);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(capsule, Qt::AlignCenter, text);
}

} // namespace inspectoroverlay_detail

// --- Copy button and action callout ----------------------------------------------------------------

InspectCopyButton::InspectCopyButton(QString title, QString tooltip, QWidget* parent)
    : QAbstractButton(parent), symbolMotion_(InspectorMotion::spring, 1, this) {
    // The motion starts at 1, its finished state, so a new button shows its symbol without a swap.
    symbolMotion_.onChange = [this](double) { update(); };
    setText(std::move(title));
    setToolTip(std::move(tooltip));
    setCursor(Qt::ArrowCursor);
}

void InspectCopyButton::setCopied(bool copied) {
    // The overlay calls this on each refresh with a pin, mostly with the value it already has.
    // Without this test, each pointer move onto another element would start the symbol swap again.
    if (copied != copied_) {
        copied_ = copied;
        // The new symbol replaces the old one (cross-fades under reduced motion); off screen at once.
        symbolMotion_.jump(0);
        if (isVisible()) {
            symbolMotion_.setTarget(1);
        } else {
            symbolMotion_.jump(1);
        }
        update();
    }
}

QSize InspectCopyButton::sizeHint() const {
    // Left margin 7, symbol 12, gap 4, title, right margin 7: a title 70.3 wide gives 101.
    // paintEvent places the symbol at 7 and the text at 23 by the same sums and uses the same
    // font, so a change here has to be made there too.
    double title = QFontMetricsF(ShellStyle::font(11, QFont::Medium)).horizontalAdvance(text());
    return {static_cast<int>(std::ceil(7 + 12 + 4 + title + 7)), 22};
}

void InspectCopyButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovering_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ShellStyle::hoverFill());
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    auto paintSymbol = [&painter](bool copied, const StageMotion::Look& look) {
        if (look.opacity <= 0) {
            return;
        }
        // The origin moves to the middle of the box for the scaling and back again, so the symbol
        // grows in place instead of sliding towards the corner. Saving and restoring keeps the
        // opacity and scale from reaching the other symbol and the title.
        painter.save();
        painter.setOpacity(look.opacity);
        QRectF box(7, 5, 12, 12);
        painter.translate(box.center());
        painter.scale(look.scale, look.scale);
        painter.translate(-box.center());
        Symbols::paint(painter, box, copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                       copied ? ShellStyle::green() : ShellStyle::primary(), 1.3);
        painter.restore();
    };
    // During a swap both symbols are painted. The outgoing one is simply the opposite of copied_,
    // which works because there are only two.
    if (symbolMotion_.isMoving()) {
        InspectorMotion::SymbolSwap swap =
            InspectorMotion::symbolSwap(symbolMotion_.value(), ReducedMotion::isOn());
        paintSymbol(!copied_, swap.outgoing);
        paintSymbol(copied_, swap.incoming);
    } else {
        paintSymbol(copied_, {});
    }
    painter.setPen(hovering_ ? ShellStyle::primary() : ShellStyle::restingIcon());
    painter.setFont(ShellStyle::font(11, QFont::Medium));
    painter.drawText(QRectF(23, 0, width() - 23, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void InspectCopyButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
}

void InspectCopyButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

namespace inspectoroverlay_detail {

// The unpin button: a bold cross in a 22-point square.
class UnpinButton : public QAbstractButton {
public:
    explicit UnpinButton(QWidget* parent) : QAbstractButton(parent) {
        setToolTip(QStringLiteral("Unpin"));
        setAccessibleName(QStringLiteral("Unpin"));
        setFixedSize(22, 22);
        setCursor(Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Symbols::paint(painter, QRectF(6.5, 6.5, 9, 9), QStringLiteral("xmark"), ShellStyle::primary(), 1.6);
    }
};

} // namespace inspectoroverlay_detail

InspectActions::InspectActions(InspectorTool& tool, QWidget* parent) : QWidget(parent), tool_(tool) {
    setObjectName(QStringLiteral("InspectActions"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    selector_ = new InspectCopyButton(QStringLiteral("Copy selector"),
                                      QStringLiteral("Copy the selector the device tools take"), this);
    frame_ = new InspectCopyButton(QStringLiteral("Copy frame"),
                                   QStringLiteral("Copy the frame as fractions of the screen"), this);
    unpin_ = new inspectoroverlay_detail::UnpinButton(this);
    row->addWidget(selector_);
    row->addWidget(frame_);
    row->addWidget(unpin_);
    // The handlers read node_ when the click arrives, so they act on the element last given to
    // setNode.
    QObject::connect(selector_, &QAbstractButton::clicked, this, [this] { tool_.copySelector(node_); });
    QObject::connect(frame_, &QAbstractButton::clicked, this, [this] { tool_.copyFrame(node_); });
    QObject::connect(unpin_, &QAbstractButton::clicked, this, [this] { tool_.unpin(); });
}

void InspectActions::setNode(const ControlNode& node) {
    node_ = node;
    // The tool remembers one copy, and isFrame separates its two kinds, so at most one of the
    // buttons shows as copied.
    std::optional<InspectorTool::Copied> copied = tool_.copied.get();
    selector_->setCopied(copied && copied->ref == node.ref && !copied->isFrame);
    frame_->setCopied(copied && copied->ref == node.ref && copied->isFrame);
    // placeActions reads this widget's width and height, so refresh calls setNode before it.
    adjustSize();
}

void InspectActions::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The card is smaller than the widget, by 2 points at the bottom and 1 elsewhere, because the
    // shadow is clipped at the widget's edge and needs room inside it.
    inspectoroverlay_detail::paintCallout(painter, QRectF(rect()).adjusted(1, 1, -1, -2), 8);
}

// --- Overlay --------------------------------------------------------------------------------------

InspectorOverlay::InspectorOverlay(InspectorTool& tool, std::function<ShellSize()> picture, QWidget* parent)
    : QWidget(parent), tool_(tool), picture_(std::move(picture)), glide_(InspectorMotion::spring, 1, this),
      pinnedFade_(InspectorMotion::spring, 0, this), hoverFade_(InspectorMotion::spring, 0, this),
      gapsFade_(InspectorMotion::spring, 0, this), labelFade_(InspectorMotion::spring, 0, this) {
    setObjectName(QStringLiteral("InspectorOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Inspect elements on the device"));
    actions_ = new InspectActions(tool_, this);
    // Hidden until something is pinned; from then on actionsMotion_ shows and hides it.
    actions_->hide();
    actionsMotion_ = new WidgetMotion(actions_, InspectorMotion::spring, StageMotion::fade, this);
    for (MotionValue* fade : {&pinnedFade_, &hoverFade_, &gapsFade_, &labelFade_}) {
        fade->onChange = [this](double) { update(); };
    }
    // The callout is a child widget and does not move with what paintEvent draws, so each step of
    // the glide has to place it again as well as repaint.
    glide_.onChange = [this](double) {
        placeActions();
        update();
    };
    // One handler serves all four properties, because refresh reads the whole state again and
    // needs neither the new value nor which property changed.
    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(tool_.isInspecting.observe(changed));
    watches_.push_back(tool_.highlight.observe(changed));
    watches_.push_back(tool_.pinned.observe(changed));
    watches_.push_back(tool_.copied.observe(changed));
    // Takes up whatever the tool already held before the watches were set.
    refresh();
}

InspectorOverlay::~InspectorOverlay() {
    // The watches go first, so that a change in the tool caused by cancelling the reading cannot
    // call refresh on an overlay being torn down.
    watches_.clear();
    reading_.cancel();
}

InspectOverlayLayers InspectorOverlay::layers() const {
    // The picture's size is asked for on each call instead of being stored, so a new size counts
    // from the next refresh or paint.
    ShellSize picture = picture_ ? picture_() : ShellSize{};
    return InspectOverlayLayers::of(tool_, {static_cast<double>(width()), static_cast<double>(height())},
                                    picture);
}

ShellRect InspectorOverlay::screen() const {
    return InspectOverlayLayers::screenOf({static_cast<double>(width()), static_cast<double>(height())},
                                          picture_ ? picture_() : ShellSize{});
}

bool InspectorOverlay::onScreen() const {
    return isVisible();
}

// setMotionClock reaches the animations through this list, so one left out would go on running by
// its own clock.
std::vector<MotionValue*> InspectorOverlay::motions() {
    return {&glide_,
            &pinnedFade_,
            &hoverFade_,
            &gapsFade_,
            &labelFade_,
            &actionsMotion_->value(),
            &actions_->selectorButton()->symbolMotion(),
            &actions_->frameButton()->symbolMotion()};
}

void InspectorOverlay::setMotionClock(const MotionValue::Clock& clock) {
    for (MotionValue* value : motions()) {
        value->setClock(clock);
    }
}

// Where the frames are now, as opposed to where they are heading. The outlines, the label, the
// callout and the start of the next glide all read this, so they stay in step.
InspectorOverlay::Frames InspectorOverlay::drawnFrames() const {
    double progress = glide_.value();
    return {InspectorMotion::glide(from_.hovered, to_.hovered, progress),
            InspectorMotion::glide(from_.pinned, to_.pinned, progress),
            InspectorMotion::glide(from_.labelled, to_.labelled, progress)};
}

std::optional<ShellRect> InspectorOverlay::drawnPinnedRect() const {
    std::optional<UnitRect> frame = drawnFrames().pinned;
    if (!frame || !pinned_ || pinnedFade_.value() <= 0) {
        return std::nullopt;
    }
    return InspectGeometry::rect(*frame, screen());
}

std::optional<ShellRect> InspectorOverlay::drawnHoveredRect() const {
    std::optional<UnitRect> frame = drawnFrames().hovered;
    if (!frame || !hovered_ || hoverFade_.value() <= 0) {
        return std::nullopt;
    }
    return InspectGeometry::rect(*frame, screen());
}

// The order is pinned, hovered, gaps, label, actions. paintEvent picks entries by index, so the
// order must stay. Values are clamped because a spring can overshoot its target, and 1.04 is no
// valid opacity.
std::array<double, 5> InspectorOverlay::layerOpacities() const {
    auto opacity = [](double value) { return std::clamp(value, 0.0, 1.0); };
    double actions = actions_->isHidden() ? 0 : opacity(actionsMotion_->look().opacity);
    return {opacity(pinnedFade_.value()), opacity(hoverFade_.value()), opacity(gapsFade_.value()),
            opacity(labelFade_.value()), actions};
}

std::optional<ShellRect> InspectorOverlay::labelRect() const {
    if (labelFade_.value() <= 0) {
        return std::nullopt;
    }
    return labelPlace();
}

// Unlike labelRect, this ignores the label's fade. placeActions needs the place of a label that is
// only about to appear, when its opacity can still be 0.
std::optional<ShellRect> InspectorOverlay::labelPlace() const {
    std::optional<UnitRect> frame = drawnFrames().labelled;
    if (!labelled_ || !frame) {
        return std::nullopt;
    }
    ShellRect shownScreen = screen();
    ShellSize size = inspectoroverlay_detail::labelSize(
        inspectoroverlay_detail::labelPieces(*labelled_, picture_ ? picture_() : ShellSize{}));
    return InspectGeometry::callout(InspectGeometry::Callout::label,
                                    InspectGeometry::rect(*frame, shownScreen), shownScreen, size);
}

// Runs on each refresh, so it must do nothing when the state already fits: a run in progress is
// not started twice. Only a run held in reading_, which is one the overlay started itself, is
// cancelled here, and clearing the handle afterwards keeps it from being cancelled again.
void InspectorOverlay::keepReading() {
    if (tool_.isInspecting.get() && isVisible()) {
        if (!tool_.isRunning()) {
            reading_ = tool_.startRun();
        }
    } else if (reading_) {
        reading_.cancel();
        reading_ = {};
    }
}

void InspectorOverlay::follow(const InspectOverlayLayers& target) {
    bool moving = onScreen();
    // What each layer shows: the tool's, or while it fades out what it showed last.
    auto keep = [](std::optional<ControlNode>& shown, const std::optional<ControlNode>& now) {
        if (now) {
            shown = now;
        }
    };
    keep(pinned_, target.pinned);
    keep(hovered_, target.hovered);
    keep(labelled_, target.labelled);
    // The last gaps are kept in the same way, so their lengths can still be drawn while the lines
    // fade out.
    if (!target.gaps.empty()) {
        gaps_ = target.gaps;
    }

    // These go empty when a layer is gone, unlike the kept elements above, which stay for the
    // fade.
    Frames to{target.hovered ? std::optional(target.hovered->frame) : std::nullopt,
              target.pinned ? std::optional(target.pinned->frame) : std::nullopt,
              target.labelled ? std::optional(target.labelled->frame) : std::nullopt};
    // refresh also runs for changes that move nothing, such as a copy, and those must not restart
    // the glide.
    if (to != to_) {
        // Taken before from_, to_ and the progress change, so a glide cut short by a new target
        // carries on from where things are drawn instead of jumping.
        Frames from = drawnFrames();
        // A layer that has faded out comes back where its element is, not where it was.
        if (pinnedFade_.value() <= 0 && !pinnedFade_.isMoving()) {
            from.pinned.reset();
        }
        if (hoverFade_.value() <= 0 && !hoverFade_.isMoving()) {
            from.hovered.reset();
        }
        if (labelFade_.value() <= 0 && !labelFade_.isMoving()) {
            from.labelled.reset();
        }
        // Both ends are stored before the progress returns to 0, so a glide callback that reads
        // drawnFrames finds the new pair.
        from_ = from;
        to_ = to;
        glide_.jump(0);
        // Off screen, or when moves rules it out under reduced motion, the frames go straight to
        // their new place.
        if (moving && InspectorMotion::moves(InspectorMotion::Change::overlayFrames, ReducedMotion::isOn())) {
            glide_.setTarget(1);
        } else {
            glide_.jump(1);
        }
    }

    // The fades have no reduced-motion test of their own: on screen they run even when the frames
    // jump.
    auto fade = [moving](MotionValue& value, bool shown) {
        if (moving) {
            value.setTarget(shown ? 1 : 0);
        } else {
            value.jump(shown ? 1 : 0);
        }
    };
    fade(pinnedFade_, target.pinned.has_value());
    fade(hoverFade_, target.hovered.has_value());
    fade(gapsFade_, !target.gaps.empty());
    fade(labelFade_, target.labelled.has_value());
}

void InspectorOverlay::placeActions() {
    std::optional<UnitRect> frame = drawnFrames().pinned;
    // Without a pinned frame there is nothing to place the callout by, so it stays put and can
    // fade out where it was.
    if (!frame) {
        return;
    }
    ShellRect shownScreen = screen();
    ShellRect element = InspectGeometry::rect(*frame, shownScreen);
    ShellRect place = InspectGeometry::callout(
        InspectGeometry::Callout::actions, element, shownScreen,
        {static_cast<double>(actions_->width()), static_cast<double>(actions_->height())});
    // The label that names the pinned element stays readable: the callout goes on past it.
    std::optional<ShellRect> label = labelPlace();
    if (label && pinned_ && labelled_ && labelled_->ref == pinned_->ref) {
        place = InspectGeometry::clearOfLabel(place, *label, element, shownScreen);
    }
    actions_->move(static_cast<int>(std::round(place.x)), static_cast<int>(std::round(place.y)));
}

void InspectorOverlay::refresh() {
    bool inspecting = tool_.isInspecting.get();
    // While not inspecting, the mouse passes through the overlay and its children to what lies
    // below, so the callout's buttons take clicks only during inspecting. Mouse tracking makes
    // moves arrive with no button held.
    setAttribute(Qt::WA_TransparentForMouseEvents, !inspecting);
    setMouseTracking(inspecting);
    setCursor(inspecting ? Qt::CrossCursor : Qt::ArrowCursor);
    InspectOverlayLayers shown = layers();
    // Comes before placeActions, which reads the frames and the kept elements that follow stores.
    follow(shown);
    // With nothing pinned the callout keeps its last element, so its contents do not change while
    // it fades out.
    if (shown.pinned) {
        actions_->setNode(*shown.pinned);
    }
    actionsMotion_->setShown(shown.pinned.has_value());
    placeActions();
    actions_->raise();
    keepReading();
    update();
}

void InspectorOverlay::paintEvent(QPaintEvent*) {
    using namespace inspectoroverlay_detail;
    std::array<double, 5> opacity = layerOpacities();
    // Gaps are not tested because they are drawn between a pinned and a hovered element, and the
    // callout is a child widget that paints itself.
    if (opacity[0] <= 0 && opacity[1] <= 0 && opacity[3] <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ShellSize picture = picture_ ? picture_() : ShellSize{};
    ShellRect shownScreen = screen();
    Frames drawn = drawnFrames();
    if (std::optional<ShellRect> rect = drawnPinnedRect()) {
        painter.setOpacity(opacity[0]);
        paintOutline(painter, *rect, true);
    }
    if (std::optional<ShellRect> rect = drawnHoveredRect()) {
        painter.setOpacity(opacity[1]);
        paintOutline(painter, *rect, false);
    }
    if (opacity[2] > 0 && drawn.pinned && drawn.hovered) {
        // Each line glides from where it was to its new place; its length is the one it heads for.
        std::vector<InspectGeometry::Gap> lines = InspectGeometry::gaps(*drawn.pinned, *drawn.hovered);
        painter.setOpacity(opacity[2]);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The target's length is used only if it has a gap at the same index and along the
            // same axis. Midway through a glide the lines can differ from the target in number or
            // direction, and such a line shows its own length.
            bool heading = i < gaps_.size() && gaps_[i].axis == lines[i].axis;
            paintGap(painter, lines[i], heading ? gaps_[i] : lines[i], shownScreen, picture);
        }
    }
    if (std::optional<ShellRect> label = labelRect()) {
        painter.setOpacity(opacity[3]);
        // labelled_ is set whenever labelRect gives a rectangle, since labelPlace checks it. The
        // rectangle's width comes from the same pieces, so they fit.
        std::vector<LabelPiece> pieces = labelPieces(*labelled_, picture);
        QRectF box = toQt(*label);
        paintCallout(painter, box, 5);
        double x = box.x() + labelPadding;
        for (const LabelPiece& piece : pieces) {
            painter.setFont(piece.font);
            painter.setPen(piece.colour);
            // The extra point keeps the last letter from being clipped. It is left out of the step
            // to the next piece, so the layout still agrees with labelSize.
            painter.drawText(QRectF(x, box.y(), piece.width + 1, box.height()),
                             Qt::AlignVCenter | Qt::AlignLeft, piece.text);
            x += piece.width + labelSpacing;
        }
    }
}

void InspectorOverlay::mouseMoveEvent(QMouseEvent* event) {
    // Off the picture, fraction gives none, and that is passed on too, so the tool learns that the
    // pointer has left the picture while still over the overlay.
    tool_.hover(InspectOverlayLayers::fraction(screen(), event->position().x(), event->position().y()));
}

void InspectorOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // A click beside the picture does nothing, so the present pin stays.
    if (std::optional<UnitPoint> at =
            InspectOverlayLayers::fraction(screen(), event->position().x(), event->position().y())) {
        tool_.pin(*at);
    }
}

void InspectorOverlay::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // While inspecting is off, the highlight is left as it is.
    if (tool_.isInspecting.get()) {
        tool_.hover(std::nullopt);
    }
}

void InspectorOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The callout's place is in points and depends on the overlay's size, so it has to be worked
    // out again even though the frames, being fractions, stay the same.
    refresh();
}

void InspectorOverlay::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the screen (the pane closed, the stage changed) ends inspecting.
    if (!event->spontaneous()) {
        tool_.stopInspecting();
    }
    keepReading();
}

} // namespace obrisk
