#pragma once

// One finding in the Studio panel's Access tab: the rule over its detail, both wrapped to the
// row's width, so a long detail grows the row instead of being cut off. Checkable: the picked
// finding is tinted.
//
//   auto* row = new AuditFindingRow("Missing label", "A button has no label.", parent);
//
// Main thread only.

#include <QAbstractButton>

class QLabel;

namespace obrisk {

class AuditFindingRow final : public QAbstractButton {
public:
    AuditFindingRow(const QString& rule, const QString& detail, QWidget* parent = nullptr);

    QLabel* ruleLabel() const noexcept { return rule_; }
    QLabel* detailLabel() const noexcept { return detail_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* rule_ = nullptr;
    QLabel* detail_ = nullptr;
};

} // namespace obrisk
