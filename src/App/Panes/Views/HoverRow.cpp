#include "App/Panes/Views/HoverRow.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/WidgetMotion.h"

#include <QPainter>

#include <algorithm>

namespace obrisk {

HoverRow::HoverRow(QWidget* parent) : QWidget(parent), fill_(new MotionValue(StageMotion::quick, 0, this)) {
    setAttribute(Qt::WA_Hover);
    fill_->onChange = [this](double) { update(); };
}

void HoverRow::setHovering(bool hovering) {
    if (hovering_ != hovering) {
        hovering_ = hovering;
        if (MotionValue::playsIn(this)) {
            fill_->setTarget(hovering ? 1 : 0);
        } else {
            fill_->jump(hovering ? 1 : 0);
        }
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
    const double shown = std::clamp(fill_->value(), 0.0, 1.0);
    if (shown <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setOpacity(shown);
    painter.setBrush(ShellStyle::hoverFill());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

} // namespace obrisk
