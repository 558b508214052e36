#pragma once

// The "New Device" dialog's content: an Apple simulator (model on an installed runtime) or an Android
// emulator (system image, hardware profile, performance profile), with a second page for the
// hardware of a Lean or Headless emulator. It offers only what is installed, picks defaults once the
// fleet tool has loaded the choices, enables Create only for a complete choice, and hands the
// request to the fleet tool, which closes the dialog when the creation succeeds.
//
//   auto* form = new NewDeviceForm(model.fleet(), main.executor(), dismissal);
//
// Main thread only.

#include "App/Panels/Devices/NewDeviceDraft.h"
#include "Runtime/Executors.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace obrisk {

class DeviceDialogDismissal;
class FleetTool;
class PaneSegments;
class ProgressRing;

class NewDeviceForm : public QWidget {
public:
    NewDeviceForm(FleetTool& fleet, Executor main, std::shared_ptr<DeviceDialogDismissal> dismissal,
                  QWidget* parent = nullptr);
    ~NewDeviceForm() override;

    const NewDeviceDraft& draft() const { return draft_; }
    // The choices loaded: the defaults are picked as after the first load.
    void choicesLoaded();

    QLineEdit* nameField() const { return name_; }
    QPushButton* createButton() const { return create_; }
    QPushButton* hardwareButton() const { return hardware_; }
    QComboBox* performancePicker() const { return performance_; }
    QComboBox* modelPicker() const { return model_; }
    QComboBox* softwarePicker() const { return software_; }
    QWidget* creatingSpinner() const;
    bool showsHardware() const;

private:
    QWidget* buildCreator();
    QWidget* buildHardware();
    // Shows the draft and the fleet's lists as they stand.
    void refresh();
    void fillCombo(QComboBox* combo, const std::vector<std::pair<std::string, std::string>>& options,
                   const std::string& selected);
    void setHardwareShown(bool shown);

    FleetTool& fleet_;
    std::shared_ptr<DeviceDialogDismissal> dismissal_;
    NewDeviceDraft draft_;
    std::vector<Subscription> watches_;

    QStackedWidget* pages_ = nullptr;
    QLabel* title_ = nullptr;
    PaneSegments* kind_ = nullptr;
    QWidget* fields_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* model_ = nullptr;
    QLabel* automatic_ = nullptr;
    QLabel* softwareLabel_ = nullptr;
    QComboBox* software_ = nullptr;
    QLabel* performanceLabel_ = nullptr;
    QComboBox* performance_ = nullptr;
    QLabel* description_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* error_ = nullptr;
    QCheckBox* startWhenReady_ = nullptr;
    QPushButton* hardware_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* create_ = nullptr;
    ProgressRing* creating_ = nullptr;

    QLabel* hardwareDescription_ = nullptr;
    QLineEdit* ram_ = nullptr;
    QLineEdit* heap_ = nullptr;
    QLineEdit* cores_ = nullptr;
    QComboBox* gpu_ = nullptr;
    QComboBox* snapshots_ = nullptr;
    std::vector<std::pair<QCheckBox*, std::optional<bool> EmulatorHostOptions::*>> switches_;
};

} // namespace obrisk
