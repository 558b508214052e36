#pragma once

// The Device State tab of the Device pane: five sections (Appearance, Orientation, Location,
// Clipboard, Permissions), each greyed out with the device's reason when the shown device cannot do
// it and otherwise footed by the state tool's result line. The tool keeps what the person typed;
// the panel reloads the tool (the app list, the result lines) whenever its pane is engaged and
// another device or surface is shown.
//
//   auto* panel = new StatePanel(devices.shownParts(), devices.commands(), devices.deviceState(),
//                                paneEngagement(store, panel), parent);
//
// Main thread only.

#include "App/Model/Shown/ShownDeviceParts.h"
#include "App/Panes/PaneEngagement.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;

namespace obrisk {

class ControlSection;
class DeviceCommands;
class EngagedDeviceTask;
class PaneButton;
class PaneField;
class PaneSegments;
class StateTool;
class ToolButton;
template <class Value>
class PaneOptionsOf;

class StatePanel final : public QWidget {
public:
    struct Place {
        const char* title;
        double latitude;
        double longitude;
    };
    static const std::vector<Place>& places();

    StatePanel(ShownDeviceParts device, DeviceCommands& commands, StateTool& tool, PaneEngagement engagement,
               QWidget* parent = nullptr);
    ~StatePanel() override;

    // The parts a person reads and clicks, for the tests.
    std::vector<ControlSection*> sections() const { return sections_; }
    PaneSegments* appearancePicker() const { return appearance_; }
    PaneSegments* orientationPicker() const { return orientation_; }
    PaneField* latitudeField() const { return latitude_; }
    PaneField* longitudeField() const { return longitude_; }
    PaneButton* setButton() const { return set_; }
    void choosePlace(const QString& title);
    PaneField* clipboardField() const { return clipboard_; }
    PaneButton* readButton() const { return read_; }
    PaneButton* writeButton() const { return write_; }
    PaneField* appField() const { return app_; }
    ToolButton* appMenuButton() const { return appMenu_; }
    PaneButton* allowButton() const { return allow_; }
    PaneButton* refuseButton() const { return refuse_; }

private:
    void refresh();
    void start(boost::asio::awaitable<void> operation, const char* what);

    ShownDeviceParts device_;
    DeviceCommands& commands_;
    StateTool& tool_;
    // Reloads the tool (apps, result lines) from the shown device while the pane is engaged.
    std::unique_ptr<EngagedDeviceTask> loading_;
    std::vector<ControlSection*> sections_;
    PaneSegments* appearance_ = nullptr;
    PaneSegments* orientation_ = nullptr;
    PaneField* latitude_ = nullptr;
    PaneField* longitude_ = nullptr;
    PaneButton* set_ = nullptr;
    PaneButton* places_ = nullptr;
    PaneField* clipboard_ = nullptr;
    PaneButton* read_ = nullptr;
    PaneButton* write_ = nullptr;
    PaneOptionsOf<std::string>* permission_ = nullptr;
    PaneField* app_ = nullptr;
    ToolButton* appMenu_ = nullptr;
    PaneButton* allow_ = nullptr;
    PaneButton* refuse_ = nullptr;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
