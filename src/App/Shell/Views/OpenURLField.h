#pragma once

// The one-line entry for a web address or a deep link to open on the shown device: a glass
// capsule with a link glyph and a borderless field. It takes the keyboard as it appears, opens
// what was typed on Return (and empties itself), closes on Escape, and gives the keyboard back to
// the device picture as it goes (unless that device is in a window of its own).
//
//   auto* field = new OpenURLField(model.inventory, model.picture, model.windows, model.commands, footer);
//   // shown while model.picture.showsURLEntry()
//
// Main thread only.

#include <QWidget>

class QLineEdit;

namespace obrisk {

class ShellDeviceCommands;
class ShellDeviceWindows;
class ShellInventory;
class ShellPicture;

class OpenURLField : public QWidget {
public:
    OpenURLField(ShellInventory& inventory, ShellPicture& picture, ShellDeviceWindows& windows,
                 ShellDeviceCommands& commands, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ShellInventory& inventory_;
    ShellPicture& picture_;
    ShellDeviceWindows& windows_;
    ShellDeviceCommands& commands_;
    QLineEdit* field_ = nullptr;
};

} // namespace obrisk
