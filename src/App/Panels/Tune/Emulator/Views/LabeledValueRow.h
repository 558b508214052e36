#pragma once

// One label and value side by side: the label in the secondary colour at the left, the value at the
// right (wrapped when the row is narrow, selectable so it can be copied). For assistive technology
// the row is one element named by its label, described by its value.
//
//   auto* row = new LabeledValueRow(QStringLiteral("VM heap request"), QStringLiteral("512 MiB"), parent);
//   row->setValue(QStringLiteral("Unavailable"));
//
// Main thread only.

#include <QWidget>

class QLabel;

namespace obrisk {

class LabeledValueRow : public QWidget {
public:
    LabeledValueRow(const QString& label, const QString& value, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setValue(const QString& value);
    QString label() const;
    QString value() const;

private:
    QLabel* label_ = nullptr;
    QLabel* value_ = nullptr;
};

} // namespace obrisk
