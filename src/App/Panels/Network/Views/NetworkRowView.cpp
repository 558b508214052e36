/*
 * Paints one request as a two-line row and makes it act as a button for mouse, keyboard and
 * assistive technology, all of which run onClick. setRow() stores a copy of the request and asks
 * for a repaint; paintEvent() works out the layout afresh from that copy each time. Two motions
 * run beside it: the hover value, which sets the strength of the highlight, and a fade made on
 * first use, which sets the opacity of the whole widget. A list that hands the view to another
 * request calls settle() so that an old fade does not carry over.
 */
#include "App/Panels/Network/Views/NetworkRowView.h"

#include "App/Kit/ShellStyle.h"
#include "App/Panes/NetworkFormat.h"
#include "App/Panes/PaneSummary.h"
#include "App/Panes/Views/SectionCaption.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace obrisk {

namespace networkRowViewDetail {

// The row as assistive technology meets it: a button, pressed as a click presses it.
class RowAccessible final : public QAccessibleWidget {
public:
    explicit RowAccessible(NetworkRowView* row) : QAccessibleWidget(row, QAccessible::Button) { }

    QStringList actionNames() const override { return QAccessibleWidget::actionNames() << pressAction(); }
    void doAction(const QString& action) override {
        auto* row = static_cast<NetworkRowView*>(widget());
        // A press runs the same handler as a click; other actions, and a press without a handler,
        // go to the base class.
        if (action == pressAction() && row->onClick) {
            row->onClick();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* rowAccessible(const QString&, QObject* object) {
    // Null for any other object lets Qt go on to its other accessibility factories.
    auto* row = dynamic_cast<NetworkRowView*>(object);
    return row != nullptr ? new RowAccessible(row) : nullptr;
}

} // namespace networkRowViewDetail

NetworkRowView::NetworkRowView(QWidget* parent) : HoverRow(parent) {
    // A function-local static runs its initialiser once, so the first row made installs the
    // factory for all rows.
    static const bool accessible = [] {
        QAccessible::installFactory(networkRowViewDetail::rowAccessible);
        return true;
    }();
    (void)accessible;
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    hover_.setLinear(true);
    hover_.onChange = [this](double) { update(); };
}

void NetworkRowView::hoverChanged() {
    // Where motion does not play, the highlight jumps to its end value, so it is still right.
    if (MotionValue::playsIn(this)) {
        hover_.setTarget(hovering() ? 1 : 0);
    } else {
        hover_.jump(hovering() ? 1 : 0);
    }
}

QColor NetworkRowView::hoverFill() const {
    // Halfway through the motion the fill has an alpha of 0.07 × 0.5 = 0.035; the clamp keeps it
    // between 0 and 0.07 whatever the motion reports.
    return ShellStyle::withAlpha(ShellStyle::primary(), hoverOpacity * std::clamp(hover_.value(), 0.0, 1.0));
}

void NetworkRowView::setRow(const NetworkRow& row) {
    row_ = row;
    setAccessibleName(QString::fromStdString(accessibilityLabel(row_)));
    // The tool tip carries the full address, which the painted line may shorten.
    setToolTip(QString::fromStdString(row_.host + row_.path));
    update();
}

void NetworkRowView::fadeIn(const MotionValue::Clock& clock) {
    if (fade_ == nullptr) {
        // Made at its end value of 1 and kept for later fades; most of a fade's work is the jump
        // to 0 and the new target below, in that order.
        fade_ = new MotionValue(StageMotion::quick, 1, this);
        fade_->onChange = [this](double shown) { setOpacity(this, std::clamp(shown, 0.0, 1.0)); };
    }
    fade_->setClock(clock);
    fade_->jump(0);
    fade_->setTarget(1);
}

void NetworkRowView::settle() {
    // Does nothing for a row that never faded or has finished; otherwise the jump brings it to
    // full opacity.
    if (isFading()) {
        fade_->jump(1);
    }
}

std::string NetworkRowView::statusText(const NetworkRow& row) {
    // A status wins over the failure flag: a failed request with status 500 reads "500", and one
    // without a status reads "failed".
    if (row.status) {
        return std::to_string(*row.status);
    }
    return row.failed ? "failed" : "\u2026";
}

std::string NetworkRowView::sizeText(const NetworkRow& row) {
    // A negative size is treated as none; cast to unsigned, -1 would turn into an enormous byte
    // count.
    if (!row.size || *row.size < 0) {
        return {};
    }
    return PaneSummary::caches(static_cast<std::uint64_t>(*row.size));
}

std::string NetworkRowView::accessibilityLabel(const NetworkRow& row) {
    return row.method + " " + row.host + row.path + ", " +
           (row.status ? std::to_string(*row.status) : std::string("no status"));
}

QColor NetworkRowView::statusColour() const {
    return row_.failed ? ShellStyle::red() : ShellStyle::secondary();
}

void NetworkRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (hover_.value() > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(hoverFill());
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    painter.setRenderHint(QPainter::TextAntialiasing);
    const int padding = 8;
    const int spacing = 5;
    QFont method = SectionCaption::monospaced(10);
    method.setWeight(QFont::DemiBold);
    QFont status = SectionCaption::monospaced(10);
    status.setWeight(QFont::Medium);
    const QFont small = ShellStyle::font(10);
    const QFont address = ShellStyle::font(11);
    const int firstHeight = QFontMetrics(method).height();
    const int secondHeight = QFontMetrics(address).height();
    // Centres both lines and the one-pixel gap between them: in a height of 40 with lines of 13
    // and 14, top is (40 - 13 - 1 - 14) / 2 = 6.
    const int top = (height() - firstHeight - 1 - secondHeight) / 2;
    const QRect line = rect().adjusted(padding, 0, -padding, 0);
    const QRect first(line.left(), top, line.width(), firstHeight);

    // The duration and size first, from the trailing edge: the status takes the room they leave.
    int right = line.right() + 1;
    // Laid out from right to left, size first. With right at 200, a size 40 wide starts at 160 and
    // right becomes 155; a duration 30 wide then starts at 125 and right becomes 120. An empty
    // text takes no room and leaves no gap.
    for (const std::string& trailing : {sizeText(row_), NetworkFormat::duration(row_.durationMs)}) {
        if (trailing.empty()) {
            continue;
        }
        const QString text = QString::fromStdString(trailing);
        const int w = QFontMetrics(small).horizontalAdvance(text);
        painter.setFont(small);
        painter.setPen(ShellStyle::secondary());
        painter.drawText(QRect(right - w, first.top(), w, first.height()), Qt::AlignRight | Qt::AlignVCenter,
                         text);
        right -= w + spacing;
    }
    const QString methodText = QString::fromStdString(row_.method);
    const int methodWidth = QFontMetrics(method).horizontalAdvance(methodText);
    painter.setFont(method);
    painter.setPen(ShellStyle::primary());
    painter.drawText(QRect(line.left(), first.top(), methodWidth, first.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, methodText);
    const int statusLeft = line.left() + methodWidth + spacing;
    // With right at 120 and the status starting at 60, 56 pixels remain; in a narrow row the
    // result would be negative, so it stops at 0.
    const int room = std::max(right - 4 - statusLeft, 0);
    painter.setFont(status);
    painter.setPen(statusColour());
    painter.drawText(
        QRect(statusLeft, first.top(), room, first.height()), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(status).elidedText(QString::fromStdString(statusText(row_)), Qt::ElideRight, room));

    painter.setFont(address);
    painter.setPen(ShellStyle::primary());
    // QRect::bottom() is the last pixel inside the rectangle, so adding 2 leaves the one-pixel gap
    // counted in top.
    painter.drawText(QRect(line.left(), first.bottom() + 2, line.width(), secondHeight),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(address).elidedText(QString::fromStdString(row_.host + row_.path),
                                                      Qt::ElideMiddle, line.width()));
}

void NetworkRowView::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the row cancels the click. After onClick the method returns at once,
    // without touching the row again, as the handler may change what the list shows.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick) {
        onClick();
        return;
    }
    HoverRow::mouseReleaseEvent(event);
}

void NetworkRowView::keyPressEvent(QKeyEvent* event) {
    // The row takes focus by Tab, and these keys then press it; without a handler they go on to
    // the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        onClick) {
        onClick();
        return;
    }
    HoverRow::keyPressEvent(event);
}

} // namespace obrisk
