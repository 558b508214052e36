#pragma once

// The stage window's status dialogs over the central model: "Send Feedback" opens whenever the
// model's live status asks for it (the Help menu, the crash notice, the model's openFeedback), with
// the report sheet reading the model's summary, redaction and live phones; "Device Info" whenever
// the live panel asks for it; "Pair over Wi-Fi" whenever the live status asks for it, pairing Android
// phones through the model's phone links.
//
//   makeModelStatusSheets(model, shellModel, main, root);     // a child of the stage's root view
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

// The Wi-Fi pairing sheet over the model's phone links (Android pairing; no iPhone guides here), with
// a Back button when `onBack` is given.
QWidget* makePairWifiSheet(DevicesModel& model, MainExecutor& main,
                           std::shared_ptr<DeviceDialogDismissal> dismissal,
                           std::function<void()> onBack = {}, std::function<void()> onPaired = {});

StatusSheets* makeModelStatusSheets(DevicesModel& model, DevicesShellModel& shell, MainExecutor& main,
                                    QWidget* root);

} // namespace obrisk
