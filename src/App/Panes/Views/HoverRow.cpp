#include "App/Panes/Views/HoverRow.h"

#include "App/Kit/ShellStyle.h"

#include <QPainter>

namespace obrisk {

HoverRow::HoverRow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
}

void HoverRow::setHovering(bool hovering) {
    if (hovering_ != hovering) {
        hovering_ = hovering;
        hoverChanged();
        update();
    }
}

void HoverRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void HoverRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void HoverRow::paintEvent(QPaintEvent*) {
    if (!hovering_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ShellStyle::hoverFill());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

} // namespace obrisk
