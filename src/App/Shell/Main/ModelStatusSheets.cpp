#include "App/Shell/Main/ModelStatusSheets.h"

#include "App/Feedback/Views/ReportSheetView.h"
#include "App/Kit/DeviceDialog.h"
#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/Coordinator/ModelFeedbackHost.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Panels/DeviceState/Views/PairWifiSheet.h"
#include "App/Panels/DeviceState/Views/WifiGuideView.h"
#include "App/Panels/DeviceState/WifiPhoneList.h"
#include "App/Panels/Devices/Views/NewDeviceForm.h"
#include "App/Shell/ViewModel/DevicesShellInventory.h"
#include "App/Shell/ViewModel/DevicesShellLivePanel.h"
#include "App/Shell/ViewModel/DevicesShellModel.h"
#include "App/Shell/Views/DeviceInfoPane.h"
#include "App/Shell/Views/StageWindow.h"
#include "App/Shell/Views/StatusSheets.h"
#include "App/Status/LiveStatus.h"
#include "DeviceManagement/PhoneLinks.h"
#include "Devices/iPhone/Wifi/WifiHub.h"
#include "Runtime/MainExecutor.h"

namespace obrisk {

namespace modelStatusSheetsDetail {

// The phones the pairing sheet offers guides for, in the device list's order: all of them, or only
// the one the choice names.
std::vector<WifiPhone> wifiPhones(DevicesModel& model, WifiHub& wifi, const PairWifiChoice& choice) {
    std::vector<WifiPhone> rows = WifiPhoneList::rows(model.inventory().targets.get(), wifi.phones.get());
    if (choice.onlyUDID) {
        std::erase_if(rows, [&](const WifiPhone& row) { return row.udid != *choice.onlyUDID; });
    }
    return rows;
}

} // namespace modelStatusSheetsDetail

QWidget* makePairWifiSheet(DevicesModel& model, MainExecutor& main,
                           std::shared_ptr<DeviceDialogDismissal> dismissal, WifiHub* wifi,
                           PairWifiChoice choice, std::function<void()> onBack,
                           std::function<void()> onPaired) {
    using modelStatusSheetsDetail::wifiPhones;
    const bool guides = wifi != nullptr && choice.iPhones;
    PairWifiSheet::Options options;
    options.showsAndroid = choice.android;
    if (guides) {
        options.iphones =
            WifiGuideView::forRows(wifiPhones(model, *wifi, choice), *wifi, main.executor(), onPaired);
    }
    options.onBack = std::move(onBack);
    options.onPaired = onPaired;
    std::shared_ptr<PhoneLinks> links = model.phoneLinks();
    options.pair = [links](std::string address, std::string code) {
        return links->pair(std::move(address), std::move(code));
    };
    auto* sheet = new PairWifiSheet(main.executor(), std::move(options), std::move(dismissal));
    if (!guides) {
        return sheet;
    }
    // The guides follow the phones in place: a phone plugged in, paired or forgotten changes them,
    // the form keeps what the person typed, and a pairing in flight answers into the sheet shown.
    InventoryModel& inventory = model.inventory();
    Executor executor = main.executor();
    sheet->keep(WifiPhoneList::follow([&model, wifi, choice] { return wifiPhones(model, *wifi, choice); },
                                      {[&inventory](std::function<void()> tell) {
                                           return inventory.targets.observe([tell](const auto&) { tell(); });
                                       },
                                       [wifi](std::function<void()> tell) {
                                           return wifi->phones.observe([tell](const auto&) { tell(); });
                                       }},
                                      [sheet, &model, wifi, choice, executor, onPaired] {
                                          sheet->setGuides(
                                              WifiGuideView::forRows(wifiPhones(model, *wifi, choice), *wifi,
                                                                     executor, onPaired, sheet->guides()));
                                      }));
    return sheet;
}

StatusSheets* makeModelStatusSheets(DevicesModel& model, DevicesShellModel& shell, MainExecutor& main,
                                    QWidget* root, WifiHub* wifi) {
    auto host = std::make_shared<ModelFeedbackHost>(model);
    ReportSheetView::Parts parts;
    parts.main = &main;
    parts.host = host;
    parts.watchLivePhone = [host](std::function<void(bool)> changed) {
        return host->watchLivePhone(std::move(changed));
    };
    parts.isStage = [](const QWidget* window) { return dynamic_cast<const StageWindow*>(window) != nullptr; };
    StatusSheets::Dialogs dialogs;
    dialogs.report = {&model.liveStatus().showsReport, ReportSheetView::content(std::move(parts))};
    dialogs.info = {&shell.live().deviceInfoShown(),
                    [inventory = &shell.inventory(),
                     live = &shell.live()](std::shared_ptr<DeviceDialogDismissal> dismissal) -> QWidget* {
                        return new DeviceInfoPane(*inventory, *live, std::move(dismissal));
                    }};
    // Pair over Wi-Fi: a guide per phone the hub can pair (with a hub), then the Android form
    // through the app's phone links. Nothing runs after a pairing: the device list finds the phone.
    MainExecutor* loop = &main;
    DevicesModel* devices = &model;
    dialogs.pairing.shown = &model.liveStatus().showsPairing;
    dialogs.pairing.content = [loop, devices, wifi](std::shared_ptr<DeviceDialogDismissal> dismissal) {
        return makePairWifiSheet(*devices, *loop, std::move(dismissal), wifi);
    };
    auto* sheets = new StatusSheets(std::move(dialogs), root);
    // New Device…, from the Device menu and the device list alike: the fleet tool's flag opens it,
    // and a creation that succeeds closes it.
    FleetTool* fleet = &model.fleet();
    new DeviceDialog(
        QStringLiteral("New Device"), fleet->showsCreate,
        [fleet, loop](std::shared_ptr<DeviceDialogDismissal> dismissal) -> QWidget* {
            return new NewDeviceForm(*fleet, loop->executor(), std::move(dismissal));
        },
        sheets);
    // The erase question stands in the device's row; one asked for a device no longer listed has no
    // row to stand in and is dropped.
    DevicesModel* listed = &model;
    auto* eraseWatch = new Subscription(
        fleet->confirmingErase.observe([listed, fleet](const std::optional<std::string>& id) {
            if (!id) {
                return;
            }
            for (const DeviceTarget& row : listed->inventory().targets.get()) {
                if (row.id == *id) {
                    return;
                }
            }
            fleet->confirmingErase.set(std::nullopt);
        }));
    QObject::connect(sheets, &QObject::destroyed, [eraseWatch] { delete eraseWatch; });
    return sheets;
}

} // namespace obrisk
