#pragma once

// One value row of the memory section: a label at the left and, at the right, a byte count in
// digits of equal width (primary when measured, secondary when it reads "Unavailable") with, when
// some processes had no footprint, how many. The row keeps one line: the label gives up its end when
// the value and its note need the room. The row reads as one element to assistive technology.
//
//   auto* row = new MemoryValueRow(12, parent);
//   row->setMetric({"Obrisk", 512ull << 20, 0});        // "Obrisk  512 MiB"
//   row->setValue("Change from baseline", "+1.50 GiB", true);
//
// Main thread only.

#include "App/Panels/Tune/Memory/TuneMemory.h"

#include <QWidget>

class QLabel;

namespace obrisk {

class MemoryValueRow : public QWidget {
public:
    // `pointSize`: 12 for the section's rows, smaller for the process list.
    explicit MemoryValueRow(double pointSize, QWidget* parent = nullptr);

    void setMetric(const TuneMemory::Metric& metric);
    void setValue(const QString& label, const QString& value, bool present, const QString& missing = {});

    QLabel* label() const { return label_; }
    QLabel* value() const { return value_; }
    QLabel* missing() const { return missing_; }
    // What the row reads as, label first: "Obrisk child processes, 40 MiB, 1 unavailable".
    QString text() const { return accessibleName(); }

private:
    QLabel* label_ = nullptr;
    QLabel* value_ = nullptr;
    QLabel* missing_ = nullptr;
};

} // namespace obrisk
