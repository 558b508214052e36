/*
 * Draws a checkable button as a chevron and a title; the base class holds the checked state and
 * toggles it, and painting reads that state to choose the chevron.
 */
#include "App/Panels/Tune/Memory/Views/DisclosureButton.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"

#include <QFontMetrics>
#include <QPainter>

namespace obrisk {

namespace disclosureButtonDetail {

constexpr int chevronSize = 12;
constexpr int gap = 4;

} // namespace disclosureButtonDetail

using namespace disclosureButtonDetail;

DisclosureButton::DisclosureButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setCheckable(true);
    setFont(ShellStyle::font(12));
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab and not by a click, so the ring drawn in paintEvent() marks keyboard use.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Uses the same chevron and gap widths as paintEvent(): a title 60 wide and 15 high gives 12 + 4 +
// 60 + 2 = 78 by 17.
QSize DisclosureButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {chevronSize + gap + metrics.horizontalAdvance(text()) + 2,
            std::max(chevronSize, metrics.height()) + 2};
}

void DisclosureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF chevron(0, (height() - chevronSize) / 2.0, chevronSize, chevronSize);
    Symbols::paint(painter, chevron,
                   isChecked() ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                   ShellStyle::secondary(), 1.2);
    painter.setFont(font());
    painter.setPen(ShellStyle::primary());
    painter.drawText(QRectF(chevronSize + gap, 0, width() - chevronSize - gap, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        QPen ring(ShellStyle::accent(), 1.5);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // The inset is half the pen's 1.5, which keeps the whole stroke inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
}

} // namespace obrisk
