/*
 * Paints a label and its value directly as text, and swaps a whole column of such rows for a new
 * set. The size hints and the painting measure with the same font and the same gap, so a row at
 * its hinted width has room for both texts uncut.
 */
#include "App/Panels/Tune/Guest/Views/GuestValueRow.h"

#include "App/Kit/ShellStyle.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace obrisk {

namespace {

constexpr int valueGap = 12;

} // namespace

GuestValueRow::GuestValueRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent), label_(label), value_(value) {
    setFont(ShellStyle::font(12));
    setAccessibleName(label);
    setAccessibleDescription(value);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void GuestValueRow::replace(std::vector<GuestValueRow*>& rows, QVBoxLayout* column, QWidget* parent,
                            const std::vector<std::pair<QString, QString>>& values) {
    for (GuestValueRow* row : rows) {
        // Deleting a child widget also takes it out of its parent and its layout, so the column
        // keeps no stale item.
        delete row;
    }
    rows.clear();
    for (const auto& [label, value] : values) {
        rows.push_back(new GuestValueRow(label, value, parent));
        column->addWidget(rows.back());
    }
}

QSize GuestValueRow::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(label_) + valueGap + metrics.horizontalAdvance(value_),
            metrics.height() + 2};
}

QSize GuestValueRow::minimumSizeHint() const {
    // The value always shows whole; the label gives way.
    const QFontMetrics metrics(font());
    // With a value 50 wide this gives 62, however long the label is.
    return {valueGap + metrics.horizontalAdvance(value_), sizeHint().height()};
}

void GuestValueRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    const QFontMetrics& metrics = painter.fontMetrics();
    const int valueWidth = metrics.horizontalAdvance(value_);
    painter.setPen(ShellStyle::secondary());
    painter.drawText(QRect(width() - valueWidth, 0, valueWidth, height()), Qt::AlignRight | Qt::AlignVCenter,
                     value_);
    // A row 100 wide with a value of 50 leaves 38 for the label; below 62 the clamp gives 0
    // instead of a negative width.
    const int room = std::max(0, width() - valueWidth - valueGap);
    painter.setPen(ShellStyle::primary());
    painter.drawText(QRect(0, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(label_, Qt::ElideMiddle, room));
}

} // namespace obrisk
