#include "App/Control/Views/AgentCapsule.h"

#include "App/Kit/Symbols.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cstring>

namespace obrisk {

AgentCapsule::AgentCapsule(QWidget* parent, int leading, int trailing, int vertical)
    : QWidget(parent), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(leading, vertical, trailing, vertical);
    row_->setSpacing(6);
    row_->setAlignment(Qt::AlignVCenter);
    setAttribute(Qt::WA_TranslucentBackground);
}

QLabel* AgentCapsule::label(QWidget* parent, int points, int weight, bool monospaced) {
    auto* label = new QLabel(parent);
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : label->font();
    font.setPointSize(points);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    label->setWordWrap(false);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void AgentCapsule::setElided(QLabel* label, const QString& text, int width) {
    QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, width);
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}

void AgentCapsule::setSymbol(QLabel* label, const char* name, double size) {
    QColor colour = label->palette().color(label->foregroundRole());
    label->setPixmap(Symbols::pixmap(QString::fromUtf8(name), size, colour, label->devicePixelRatioF()));
    label->setFixedSize(static_cast<int>(std::ceil(size)), static_cast<int>(std::ceil(size)));
}

void AgentCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    // Regular glass: the window colour, mostly opaque, with a faint edge.
    QColor glass = palette().color(QPalette::Window);
    glass.setAlpha(225);
    painter.fillPath(capsule, glass);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlpha(40);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(capsule);
}

} // namespace obrisk
