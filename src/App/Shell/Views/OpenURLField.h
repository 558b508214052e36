#pragma once

// The one-line entry for a web address or a deep link to open on the shown device: a glass
// capsule with a link glyph and a borderless field. It takes the keyboard as it appears, opens
// what was typed on Return (and empties itself), closes on Escape, and gives the keyboard back to
// the device picture as it goes (unless that device is in a window of its own).
//
//   auto* field = new OpenURLField(model, footer);   // shown while model.picture.showsURLEntry()
//
// Main thread only.

#include "App/ShellAreas/ShellModel.h"

#include <QWidget>

class QLineEdit;

namespace obrisk {

class OpenURLField : public QWidget {
public:
    explicit OpenURLField(ShellModel model, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ShellModel model_;
    QLineEdit* field_ = nullptr;
};

} // namespace obrisk
