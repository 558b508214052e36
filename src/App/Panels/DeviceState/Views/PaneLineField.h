#pragma once

// The panes' one-line text field: system text at 12 px in a softly filled rounded field with a
// hairline edge (the accent colour while focused), a tertiary placeholder, and Escape giving up the
// focus.
//
//   auto* field = new PaneLineField(QStringLiteral("Six-digit code"), true, parent);   // monospaced
//
// Main thread only.

#include <QLineEdit>

namespace obrisk {

class PaneLineField : public QLineEdit {
public:
    PaneLineField(const QString& placeholder, bool monospaced, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace obrisk
