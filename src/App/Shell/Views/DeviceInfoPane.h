#pragma once

// The device information dialog's content: "Device Info", the shown device's name, lane, detail
// and connection, and "Done" (Return), which closes the dialog holding it.
//
//   dialogs.info = {&shellModel.live().deviceInfoShown(), [&](auto dismissal) {
//       return new DeviceInfoPane(shellModel.inventory(), shellModel.live(), std::move(dismissal));
//   }};
//
// Main thread only.

#include <QWidget>

#include <memory>

class QPushButton;

namespace obrisk {

class DeviceDialogDismissal;
class ShellInventory;
class ShellLivePanel;

class DeviceInfoPane : public QWidget {
public:
    static constexpr int paneWidth = 360;

    // `dialog`: closes the dialog holding the pane; none outside a dialog (Done then does nothing).
    DeviceInfoPane(const ShellInventory& inventory, ShellLivePanel& live,
                   std::shared_ptr<DeviceDialogDismissal> dialog, QWidget* parent = nullptr);

    QPushButton* done() const { return done_; }

private:
    QPushButton* done_ = nullptr;
};

} // namespace obrisk
