/*
 * Builds a row of two plain-text labels and sends each text through one setter, which also writes
 * it to the row's accessible name or description, so what is seen and what is announced stay
 * equal.
 */
#include "App/Panels/Tune/Emulator/Views/LabeledValueRow.h"

#include "App/Kit/ShellStyle.h"
#include "App/Panes/Views/PaneSections.h"

#include <QHBoxLayout>
#include <QLabel>

namespace obrisk {

LabeledValueRow::LabeledValueRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    label_ = new QLabel(this);
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // instead of shown as written.
    label_->setTextFormat(Qt::PlainText);
    colourText(label_, ShellStyle::secondary());
    row->addWidget(label_, 0, Qt::AlignTop);
    // The value takes the rest of the row, so a long one wraps only when it has to.
    value_ = new QLabel(this);
    value_->setTextFormat(Qt::PlainText);
    value_->setWordWrap(true);
    value_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    colourText(value_, ShellStyle::primary());
    row->addWidget(value_, 1);
    // Set through the setters, not the QLabel constructors, so the accessible texts are filled
    // from the start.
    setLabel(label);
    setValue(value);
}

void LabeledValueRow::setLabel(const QString& label) {
    label_->setText(label);
    setAccessibleName(label);
}

void LabeledValueRow::setValue(const QString& value) {
    value_->setText(value);
    setAccessibleDescription(value);
}

QString LabeledValueRow::label() const {
    return label_->text();
}

QString LabeledValueRow::value() const {
    return value_->text();
}

} // namespace obrisk
