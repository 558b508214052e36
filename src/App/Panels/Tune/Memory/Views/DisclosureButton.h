#pragma once

// The header of a group that opens and closes: a chevron pointing right while closed and down while
// open, then the title. Clicking it (or Space while it has focus) toggles it.
//
//   auto* toggle = new DisclosureButton(QStringLiteral("Processes"), parent);
//   QObject::connect(toggle, &QAbstractButton::toggled, parent, [&](bool open) { box->setVisible(open); });
//
// Main thread only.

#include <QAbstractButton>

namespace obrisk {

class DisclosureButton : public QAbstractButton {
public:
    explicit DisclosureButton(const QString& title, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace obrisk
