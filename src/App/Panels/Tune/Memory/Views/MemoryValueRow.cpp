#include "App/Panels/Tune/Memory/Views/MemoryValueRow.h"

#include "App/Kit/EndElidedLabel.h"
#include "App/Kit/ShellStyle.h"
#include "App/Panes/Views/PaneSections.h"

#include <QHBoxLayout>
#include <QLabel>

namespace obrisk {

MemoryValueRow::MemoryValueRow(double pointSize, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The label gives up its end when the row is too narrow beside the value and its note: the row
    // keeps one line, so a reading that brings or takes a note moves nothing around it.
    label_ = new EndElidedLabel(this);
    label_->setFont(ShellStyle::font(pointSize));
    colourText(label_, ShellStyle::primary());
    row->addWidget(label_, 1);
    value_ = new QLabel(this);
    value_->setFont(ShellStyle::monospacedDigits(pointSize));
    row->addWidget(value_);
    missing_ = new QLabel(this);
    missing_->setFont(ShellStyle::font(pointSize));
    colourText(missing_, ShellStyle::secondary());
    row->addWidget(missing_);
    for (QLabel* part : {label_, value_, missing_}) {
        part->setTextFormat(Qt::PlainText);
        // The row is the one element assistive technology reads, not its three parts.
        part->setAccessibleName(QString());
    }
}

void MemoryValueRow::setMetric(const TuneMemory::Metric& metric) {
    setValue(QString::fromStdString(metric.label), QString::fromStdString(metric.value()),
             metric.bytes.has_value(), QString::fromStdString(metric.missingText()));
}

void MemoryValueRow::setValue(const QString& label, const QString& value, bool present,
                              const QString& missing) {
    label_->setText(label);
    label_->setToolTip(label);
    value_->setText(value);
    colourText(value_, present ? ShellStyle::primary() : ShellStyle::secondary());
    missing_->setText(missing);
    missing_->setVisible(!missing.isEmpty());
    QStringList parts{label, value};
    if (!missing.isEmpty()) {
        parts << missing;
    }
    setAccessibleName(parts.join(QStringLiteral(", ")));
}

} // namespace obrisk
