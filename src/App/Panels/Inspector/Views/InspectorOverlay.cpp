#include "App/Panels/Inspector/Views/InspectorOverlay.h"

#include "App/Panels/Inspector/InspectorTool.h"
#include "App/Shell/Views/ShellStyle.h"
#include "App/Shell/Views/Symbols.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace obrisk {

namespace inspectoroverlay_detail {

constexpr double labelHeight = 18;
constexpr double labelPadding = 6;
constexpr double labelSpacing = 5;

QRectF toQt(const ShellRect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

// The shared card look of the callouts: window background, hairline edge, a soft shadow below.
void paintCallout(QPainter& painter, const QRectF& rect, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 3; i >= 1; --i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 20));
        painter.drawRoundedRect(rect.translated(0, 1).adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5),
                                radius + i, radius + i);
    }
    painter.setBrush(ShellStyle::windowBackground());
    painter.setPen(QPen(ShellStyle::withAlpha(ShellStyle::primary(), 0.09), 1));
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
        QFontMetricsF metrics(font);
        QString shown = metrics.elidedText(text, Qt::ElideMiddle, widest);
        double width = std::min(metrics.horizontalAdvance(shown), widest);
        pieces.push_back({shown, font, colour, std::ceil(width)});
    };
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
    double inner = pinned ? 2 : 1;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(accent, inner));
    painter.drawRect(box.adjusted(inner / 2, inner / 2, -inner / 2, -inner / 2));
    painter.setPen(QPen(ShellStyle::withAlpha(Qt::white, 0.7), 1));
    painter.drawRect(box.adjusted(-1.5, -1.5, 1.5, 1.5));
}

void paintGap(QPainter& painter, const InspectGeometry::Gap& gap, const ShellRect& screen,
              const ShellSize& picture) {
    bool horizontal = gap.axis == InspectGeometry::Gap::Axis::horizontal;
    QPointF from;
    QPointF to;
    if (horizontal) {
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
    for (QPointF end : {from, to}) {
        QPointF across = horizontal ? QPointF(0, 3) : QPointF(3, 0);
        path.moveTo(end - across);
        path.lineTo(end + across);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ShellStyle::orange(), 1));
    painter.drawPath(path);

    QFont font = ShellStyle::monospacedDigits(9, QFont::DemiBold);
    QString text = QString::fromStdString(InspectGeometry::lengthText(gap, picture));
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
    : QAbstractButton(parent) {
    setText(std::move(title));
    setToolTip(std::move(tooltip));
    setCursor(Qt::ArrowCursor);
}

void InspectCopyButton::setCopied(bool copied) {
    if (copied != copied_) {
        copied_ = copied;
        update();
    }
}

QSize InspectCopyButton::sizeHint() const {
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
    QColor symbol = copied_ ? ShellStyle::green() : ShellStyle::primary();
    Symbols::paint(painter, QRectF(7, 5, 12, 12),
                   copied_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), symbol, 1.3);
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
    QObject::connect(selector_, &QAbstractButton::clicked, this, [this] { tool_.copySelector(node_); });
    QObject::connect(frame_, &QAbstractButton::clicked, this, [this] { tool_.copyFrame(node_); });
    QObject::connect(unpin_, &QAbstractButton::clicked, this, [this] { tool_.unpin(); });
}

void InspectActions::show(const ControlNode& node) {
    node_ = node;
    const std::optional<InspectorTool::Copied>& copied = tool_.copied.get();
    selector_->setCopied(copied && copied->ref == node.ref && !copied->isFrame);
    frame_->setCopied(copied && copied->ref == node.ref && copied->isFrame);
    adjustSize();
    QWidget::show();
}

void InspectActions::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    inspectoroverlay_detail::paintCallout(painter, QRectF(rect()).adjusted(1, 1, -1, -2), 8);
}

// --- Overlay --------------------------------------------------------------------------------------

InspectorOverlay::InspectorOverlay(InspectorTool& tool, std::function<ShellSize()> picture, QWidget* parent)
    : QWidget(parent), tool_(tool), picture_(std::move(picture)) {
    setObjectName(QStringLiteral("InspectorOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Inspect elements on the device"));
    actions_ = new InspectActions(tool_, this);
    actions_->hide();
    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(tool_.isInspecting.observe(changed));
    watches_.push_back(tool_.highlight.observe(changed));
    watches_.push_back(tool_.pinned.observe(changed));
    watches_.push_back(tool_.copied.observe(changed));
    refresh();
}

InspectorOverlay::~InspectorOverlay() {
    watches_.clear();
    reading_.cancel();
}

InspectOverlayLayers InspectorOverlay::layers() const {
    ShellSize picture = picture_ ? picture_() : ShellSize{};
    return InspectOverlayLayers::of(tool_, {static_cast<double>(width()), static_cast<double>(height())},
                                    picture);
}

std::optional<ShellRect> InspectorOverlay::labelRect() const {
    InspectOverlayLayers shown = layers();
    if (!shown.labelled) {
        return std::nullopt;
    }
    const std::optional<ShellRect>& element = shown.hovered ? shown.hoveredRect : shown.pinnedRect;
    ShellSize size = inspectoroverlay_detail::labelSize(
        inspectoroverlay_detail::labelPieces(*shown.labelled, picture_ ? picture_() : ShellSize{}));
    return InspectGeometry::callout(InspectGeometry::Callout::label, *element, shown.screen, size);
}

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

void InspectorOverlay::refresh() {
    bool inspecting = tool_.isInspecting.get();
    setAttribute(Qt::WA_TransparentForMouseEvents, !inspecting);
    setMouseTracking(inspecting);
    setCursor(inspecting ? Qt::CrossCursor : Qt::ArrowCursor);
    InspectOverlayLayers shown = layers();
    if (shown.pinned && shown.pinnedRect) {
        actions_->show(*shown.pinned);
        ShellRect place = InspectGeometry::callout(
            InspectGeometry::Callout::actions, *shown.pinnedRect, shown.screen,
            {static_cast<double>(actions_->width()), static_cast<double>(actions_->height())});
        actions_->move(static_cast<int>(std::round(place.x)), static_cast<int>(std::round(place.y)));
        actions_->raise();
    } else {
        actions_->hide();
    }
    keepReading();
    update();
}

void InspectorOverlay::paintEvent(QPaintEvent*) {
    using namespace inspectoroverlay_detail;
    InspectOverlayLayers shown = layers();
    if (!shown.pinned && !shown.hovered) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ShellSize picture = picture_ ? picture_() : ShellSize{};
    if (shown.pinnedRect) {
        paintOutline(painter, *shown.pinnedRect, true);
    }
    if (shown.hoveredRect) {
        paintOutline(painter, *shown.hoveredRect, false);
    }
    for (const InspectGeometry::Gap& gap : shown.gaps) {
        paintGap(painter, gap, shown.screen, picture);
    }
    if (std::optional<ShellRect> label = labelRect()) {
        std::vector<LabelPiece> pieces = labelPieces(*shown.labelled, picture);
        QRectF box = toQt(*label);
        paintCallout(painter, box, 5);
        double x = box.x() + labelPadding;
        for (const LabelPiece& piece : pieces) {
            painter.setFont(piece.font);
            painter.setPen(piece.colour);
            painter.drawText(QRectF(x, box.y(), piece.width + 1, box.height()),
                             Qt::AlignVCenter | Qt::AlignLeft, piece.text);
            x += piece.width + labelSpacing;
        }
    }
}

void InspectorOverlay::mouseMoveEvent(QMouseEvent* event) {
    tool_.hover(
        InspectOverlayLayers::fraction(layers().screen, event->position().x(), event->position().y()));
}

void InspectorOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (std::optional<UnitPoint> at =
            InspectOverlayLayers::fraction(layers().screen, event->position().x(), event->position().y())) {
        tool_.pin(*at);
    }
}

void InspectorOverlay::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (tool_.isInspecting.get()) {
        tool_.hover(std::nullopt);
    }
}

void InspectorOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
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
