#include "App/Studio/Views/AuditFindingRow.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/WidgetMotion.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace obrisk {

namespace auditFindingRowDetail {

QLabel* wrappingLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // Clicks on the text belong to the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace auditFindingRowDetail

AuditFindingRow::AuditFindingRow(const QString& rule, const QString& detail, QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setText(rule + QStringLiteral("\n") + detail);
    setAccessibleName(rule);
    setAccessibleDescription(detail);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(1);
    rule_ = auditFindingRowDetail::wrappingLabel(rule, ShellStyle::font(11, QFont::Medium),
                                                 ShellStyle::primary(), this);
    detail_ =
        auditFindingRowDetail::wrappingLabel(detail, ShellStyle::font(10), ShellStyle::secondary(), this);
    column->addWidget(rule_);
    column->addWidget(detail_);
    highlight_ = new MotionValue(StageMotion::quick, 0, this);
    highlight_->onChange = [this](double) { update(); };
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        if (MotionValue::playsIn(this)) {
            highlight_->setTarget(on ? 1 : 0);
        } else {
            highlight_->jump(on ? 1 : 0);
        }
    });
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void AuditFindingRow::paintEvent(QPaintEvent*) {
    double shown = highlight_->value();
    if (shown <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ShellStyle::withAlpha(ShellStyle::accent(), 0.2 * std::min(1.0, shown)));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

} // namespace obrisk
