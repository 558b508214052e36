#include "App/Shell/Main/ModelStatusSheets.h"

#include "App/Model/DevicesModel.h"
#include "App/Model/FleetTool.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/ModelFeedbackHost.h"
#include "App/Panels/DeviceState/Views/PairWifiSheet.h"
#include "App/Panels/DeviceState/Views/WifiGuideView.h"
#include "App/Panels/DeviceState/WifiPhoneList.h"
#include "App/Panels/Devices/Views/NewDeviceForm.h"
#include "App/Shell/ViewModel/DevicesShellLivePanel.h"
#include "App/Shell/ViewModel/DevicesShellModel.h"
#include "App/Shell/Views/DeviceDialog.h"
#include "App/Shell/Views/DeviceInfoPane.h"
#include "App/Shell/Views/ReportSheetView.h"
#include "App/Shell/Views/StageWindow.h"
#include "App/Shell/Views/StatusSheets.h"
#include "DeviceManagement/PhoneLinks.h"
#include "Devices/iPhone/Wifi/WifiHub.h"
#include "Runtime/MainExecutor.h"

#include <QMessageBox>
#include <QPushButton>

namespace obrisk {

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
    dialogs.report = {&model.liveStatus().showsReport, ReportSheetView::content(std::move(parts)), {}};
    dialogs.info = {&shell.live().deviceInfoShown(),
                    [shown = shell.areas()](std::shared_ptr<DeviceDialogDismissal> dismissal) -> QWidget* {
                        return new DeviceInfoPane(shown, std::move(dismissal));
                    },
                    {}};
    // Pair over Wi-Fi: a guide per phone the hub can pair (with a hub), then the Android form
    // through the app's phone links. Nothing runs after a pairing: the device list finds the phone.
    MainExecutor* loop = &main;
    std::shared_ptr<PhoneLinks> links = model.phoneLinks();
    auto phones = [&model, wifi] {
        return wifi ? WifiPhoneList::rows(model.inventory().targets.get(), wifi->phones.get())
                    : std::vector<WifiPhone>{};
    };
    dialogs.pairing.shown = &model.liveStatus().showsPairing;
    dialogs.pairing.content = [loop, links, wifi, phones](std::shared_ptr<DeviceDialogDismissal> dismissal) {
        PairWifiSheet::Options options;
        options.showsAndroid = true;
        if (wifi) {
            options.iphones = WifiGuideView::forRows(phones(), *wifi, loop->executor(), {});
        }
        options.pair = [links](std::string address, std::string code) {
            return links->pair(std::move(address), std::move(code));
        };
        return static_cast<QWidget*>(
            new PairWifiSheet(loop->executor(), std::move(options), std::move(dismissal)));
    };
    if (wifi) {
        dialogs.pairing.watch = [&model, wifi, phones](std::function<void()> changed) {
            InventoryModel& inventory = model.inventory();
            return WifiPhoneList::follow(phones,
                                         {[&inventory](std::function<void()> tell) {
                                              return inventory.targets.observe(
                                                  [tell](const auto&) { tell(); });
                                          },
                                          [wifi](std::function<void()> tell) {
                                              return wifi->phones.observe([tell](const auto&) { tell(); });
                                          }},
                                         std::move(changed));
        };
    }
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
    // Erase… (the Device menu, a row's menu) asks before the device's content goes.
    auto* eraseWatch = new Subscription(
        fleet->confirmingErase.observe([&model, fleet, root](const std::optional<std::string>& id) {
            if (!id) {
                return;
            }
            std::optional<DeviceTarget> target;
            for (const DeviceTarget& row : model.inventory().targets.get()) {
                if (row.id == *id) {
                    target = row;
                }
            }
            if (!target) {
                fleet->confirmingErase.set(std::nullopt);
                return;
            }
            auto* ask = new QMessageBox(
                QMessageBox::Warning, QStringLiteral("Erase %1?").arg(QString::fromStdString(target->name)),
                QStringLiteral("All content and settings on this device will be deleted."),
                QMessageBox::Cancel, root->window());
            QPushButton* erase = ask->addButton(QStringLiteral("Erase"), QMessageBox::DestructiveRole);
            ask->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(ask, &QMessageBox::finished, ask, [ask, erase, fleet, row = *target](int) {
                if (ask->clickedButton() == erase) {
                    fleet->erase(row);
                } else {
                    fleet->confirmingErase.set(std::nullopt);
                }
            });
            ask->open();
        }));
    QObject::connect(sheets, &QObject::destroyed, [eraseWatch] { delete eraseWatch; });
    return sheets;
}

} // namespace obrisk
