#pragma once

// One finding in the Studio panel's Access tab: the rule over its detail, both wrapped to the
// row's width, so a long detail grows the row instead of being cut off. Checkable: the picked
// finding is tinted, the tint coming and going on the quick spring.
//
//   auto* row = new AuditFindingRow("Missing label", "A button has no label.", parent);
//
// Main thread only.

#include <QAbstractButton>

class QLabel;

namespace obrisk {

class MotionValue;

class AuditFindingRow final : public QAbstractButton {
public:
    AuditFindingRow(const QString& rule, const QString& detail, QWidget* parent = nullptr);

    QLabel* ruleLabel() const noexcept { return rule_; }
    QLabel* detailLabel() const noexcept { return detail_; }
    // 0: clear, 1: the picked tint.
    MotionValue& highlight() { return *highlight_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* rule_ = nullptr;
    QLabel* detail_ = nullptr;
    MotionValue* highlight_ = nullptr;
};

} // namespace obrisk
