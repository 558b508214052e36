#include "App/Shell/Main/ModelStatusSheets.h"

#include "App/Model/DevicesModel.h"
#include "App/Model/ModelFeedbackHost.h"
#include "App/Shell/ViewModel/DevicesShellModel.h"
#include "App/Shell/Views/DeviceInfoPane.h"
#include "App/Shell/Views/ReportSheetView.h"
#include "App/Shell/Views/StageWindow.h"
#include "App/Shell/Views/StatusSheets.h"

namespace obrisk {

StatusSheets* makeModelStatusSheets(DevicesModel& model, DevicesShellModel& shell, MainExecutor& main,
                                    QWidget* root) {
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
    DevicesShellModel* shown = &shell;
    dialogs.info = {&shell.deviceInfoShown(),
                    [shown](std::shared_ptr<DeviceDialogDismissal> dismissal) -> QWidget* {
                        return new DeviceInfoPane(*shown, std::move(dismissal));
                    }};
    return new StatusSheets(std::move(dialogs), root);
}

} // namespace obrisk
