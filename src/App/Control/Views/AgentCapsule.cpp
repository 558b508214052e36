#include "App/Control/Views/AgentCapsule.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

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
    // Sizes in the shell's points (its pixels), as every footer text is drawn.
    QFont font = ShellStyle::font(points, QFont::Weight(weight));
    if (monospaced) {
        font.setFamily(QStringLiteral("DejaVu Sans Mono"));
    }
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
    // The shell's glass, as a capsule.
    ShellStyle::paintGlass(painter, bounds, bounds.height() / 2);
}

} // namespace obrisk
