#pragma once

// The dialogs the live status's flags drive, attached to the stage window: "Send Feedback",
// "Device Info" and "Pair over Wi-Fi". It is an invisible, zero-sized child of the stage's root
// view; each dialog opens whenever its flag is set, from wherever it was set (menus, panes, the
// crash notice, the model), and closing it clears the flag. The dialogs are independent: two set
// flags show two panels.
//
//   StatusSheets::Dialogs dialogs;
//   dialogs.report = {&status.showsReport, makeReportSheet};
//   dialogs.pairing = {&status.showsPairing, makePairing};
//   new StatusSheets(std::move(dialogs), root);
//
// A dialog without a flag or without content is not offered. Main thread only.

#include "App/Kit/DeviceDialog.h"

#include <QWidget>

#include <functional>
#include <string_view>

namespace obrisk {

class StatusSheets : public QWidget {
public:
    static constexpr std::string_view reportTitle = "Send Feedback";
    static constexpr std::string_view infoTitle = "Device Info";
    static constexpr std::string_view pairingTitle = "Pair over Wi-Fi";

    // A content follows its own sources while its panel shows (the pairing sheet its phones).
    struct Sheet {
        Observable<bool>* shown = nullptr;
        DeviceDialog::Content content;
    };
    struct Dialogs {
        Sheet report;
        Sheet info;
        Sheet pairing;
    };

    StatusSheets(Dialogs dialogs, QWidget* root);
    ~StatusSheets() override;

    DeviceDialog* report() const { return report_; }
    DeviceDialog* info() const { return info_; }
    DeviceDialog* pairing() const { return pairing_; }

private:
    DeviceDialog* host(std::string_view title, Sheet& sheet);

    DeviceDialog* report_ = nullptr;
    DeviceDialog* info_ = nullptr;
    DeviceDialog* pairing_ = nullptr;
};

} // namespace obrisk
