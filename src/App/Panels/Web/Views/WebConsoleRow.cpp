#include "App/Panels/Web/Views/WebConsoleRow.h"

#include "App/Kit/ShellStyle.h"
#include "App/Panes/Views/PaneSections.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace obrisk {

namespace webconsolerow_detail {

constexpr int dotSize = 5;
constexpr int dotColumn = 11; // the dot and the gap after it
constexpr int verticalPadding = 2;

QFont monospaced() {
    return ShellStyle::monospaced(11);
}

} // namespace webconsolerow_detail

using namespace webconsolerow_detail;

WebConsoleRow::WebConsoleRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(dotColumn, verticalPadding, 0, verticalPadding);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setFont(monospaced());
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(text_, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void WebConsoleRow::setEntry(const ControlWebConsoleEntry& entry) {
    switch (entry.level) {
    case ControlWebLevel::debug:
        colour_ = ShellStyle::withAlpha(ShellStyle::secondary(), 0.7);
        dot_.reset();
        break;
    case ControlWebLevel::info:
        colour_ = ShellStyle::primary();
        dot_.reset();
        break;
    case ControlWebLevel::warning:
        colour_ = ShellStyle::orange();
        dot_ = colour_;
        break;
    case ControlWebLevel::error:
        colour_ = ShellStyle::red();
        dot_ = colour_;
        break;
    }
    QString text = QString::fromStdString(entry.text);
    text_->setText(text);
    colourText(text_, colour_);
    QString tip;
    if (entry.source) {
        tip = QString::fromStdString(*entry.source);
        if (entry.line) {
            tip += QStringLiteral(":") + QString::number(*entry.line);
        }
    }
    setToolTip(tip);
    const std::string_view level = rawValue(entry.level);
    setAccessibleName(QString::fromUtf8(level.data(), static_cast<qsizetype>(level.size())) +
                      QStringLiteral(": ") + text);
    updateGeometry();
    update();
}

QString WebConsoleRow::text() const {
    return text_->text();
}

int WebConsoleRow::heightForWidth(int width) const {
    const QFontMetrics metrics(text_->font());
    int room = std::max(width - dotColumn, 20);
    int wrapped =
        metrics
            .boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap | Qt::TextWrapAnywhere, text_->text())
            .height();
    int most = metrics.lineSpacing() * mostLines;
    return std::clamp(wrapped, metrics.lineSpacing(), most) + 2 * verticalPadding;
}

QSize WebConsoleRow::sizeHint() const {
    return {240, heightForWidth(width() > 0 ? width() : 240)};
}

void WebConsoleRow::paintEvent(QPaintEvent*) {
    if (!dot_) {
        return;
    }
    // On the first line's middle, as the text's first baseline would hold it.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(*dot_);
    const double middle = verticalPadding + QFontMetrics(text_->font()).height() / 2.0;
    painter.drawEllipse(QRectF(1, middle - dotSize / 2.0, dotSize, dotSize));
}

} // namespace obrisk
