#pragma once

// The stage window's status dialogs over the central model: "Send Feedback" opens whenever the
// model's live status asks for it (the Help menu, the crash notice, the model's openFeedback), with
// the report sheet reading the model's summary, redaction and live phones; "Device Info" whenever
// the live panel asks for it; "Pair over Wi-Fi" whenever the live status asks for it, with a guide
// for each iPhone or iPad of the device list and each phone the Wi-Fi hub holds a pairing of (given
// a hub), above the form that pairs Android phones through the model's phone links. An open pairing
// dialog is made again only when those phones change.
//
//   makeModelStatusSheets(model, shellModel, main, root, &hub);  // a child of the stage's root view
//
// Main thread only.

#include <functional>
#include <memory>

class QWidget;

namespace obrisk {

class DeviceDialogDismissal;
class DevicesModel;
class DevicesShellModel;
class MainExecutor;
class StatusSheets;
class WifiHub;

// The Wi-Fi pairing sheet: a guide per phone the hub can pair (with a hub), then the Android form
// through the model's phone links; a Back button when `onBack` is given.
QWidget* makePairWifiSheet(DevicesModel& model, MainExecutor& main,
                           std::shared_ptr<DeviceDialogDismissal> dismissal, WifiHub* wifi,
                           std::function<void()> onBack = {}, std::function<void()> onPaired = {});

// `wifi`: lives as long as the sheets; none offers the Android form alone.
StatusSheets* makeModelStatusSheets(DevicesModel& model, DevicesShellModel& shell, MainExecutor& main,
                                    QWidget* root, WifiHub* wifi = nullptr);

} // namespace obrisk
