#include "App/Control/Views/AgentCapsule.h"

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

QString AgentCapsule::symbol(const char* name) {
    struct Glyph {
        const char* name;
        const char* glyph;
    } static constexpr glyphs[] = {
        {"sparkle", "\u2726"},
        {"checkmark.circle.fill", "\u2714"},
        {"exclamationmark.triangle.fill", "\u26a0"},
        {"doc.on.doc", "\u2750"},
        {"checkmark", "\u2713"},
        {"tray", "\u2610"},
        {"square.stack.3d.up", "\u2750"},
        {"terminal", ">_"},
        {"chevron.left.forwardslash.chevron.right", "</>"},
        {"cursorarrow.rays", "\u279a"},
    };
    for (const Glyph& glyph : glyphs) {
        if (std::strcmp(glyph.name, name) == 0) {
            return QString::fromUtf8(glyph.glyph);
        }
    }
    return {};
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
