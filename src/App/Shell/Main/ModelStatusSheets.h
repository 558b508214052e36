#pragma once

// The stage window's status dialogs over the central model: "Send Feedback" opens whenever the
// model's live status asks for it (the Help menu, the crash notice, the model's openFeedback), with
// the report sheet reading the model's summary, redaction and live phones; "Device Info" whenever
// the live panel asks for it; "Pair over Wi-Fi" whenever the live status asks for it, with a guide
// for each iPhone or iPad of the device list and each phone the Wi-Fi hub holds a pairing of (given
// a hub), above the form that pairs Android phones through the model's phone links. The open
// pairing sheet follows those phones in place, keeping what the person typed.
//
//   makeModelStatusSheets(model, shellModel, main, root, &hub);  // a child of the stage's root view
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace obrisk {

class DeviceDialogDismissal;
class DevicesModel;
class DevicesShellModel;
class MainExecutor;
class StatusSheets;
class WifiHub;

// What a pairing sheet offers: the iPhone guides (every phone the hub can pair, or only the one
// whose UDID is given), the Android form, or both.
struct PairWifiChoice {
    bool iPhones = true;
    bool android = true;
    std::optional<std::string> onlyUDID;

    // The person's choice in the connect-a-phone guide: Android's form alone, or the iPhones alone
    // (only the phone it was opened for, when there is one).
    static PairWifiChoice forPhone(bool android, const std::optional<std::string>& udid) {
        return {.iPhones = !android, .android = android, .onlyUDID = android ? std::nullopt : udid};
    }
};

// The Wi-Fi pairing sheet as `choice` asks (its guides with a hub only), the Android form pairing
// through the model's phone links; a Back button when `onBack` is given. Every guide runs
// `onPaired` as its change action, and the guides follow the phones while the sheet shows.
QWidget* makePairWifiSheet(DevicesModel& model, MainExecutor& main,
                           std::shared_ptr<DeviceDialogDismissal> dismissal, WifiHub* wifi,
                           PairWifiChoice choice = {}, std::function<void()> onBack = {},
                           std::function<void()> onPaired = {});

// `wifi`: lives as long as the sheets; none offers the Android form alone.
StatusSheets* makeModelStatusSheets(DevicesModel& model, DevicesShellModel& shell, MainExecutor& main,
                                    QWidget* root, WifiHub* wifi = nullptr);

} // namespace obrisk
