#pragma once

// The Conditions tab of the Device pane: accessibility and display overrides, region, the network
// link condition, a moving location that circles the state tool's coordinates, and a clean status
// bar, with Reset in the toolbar. It shows the shown device's values as the conditions tool keeps
// them; a control changes only once the device took the change. When no feature is offered for one
// reason, the reason shows once at the top.
//
//   auto* panel = new ConditionsPanel(devices.shownParts(), devices.deviceState(),
//                                     devices.conditions(), parent);
//
// Main thread only.

#include "App/Model/Conditions/ConditionsTool.h"
#include "App/Model/Shown/ShownDeviceParts.h"
#include "DeviceControl/Protocol/ControlConditions.h"
#include "DeviceControl/Protocol/ControlNetworkCondition.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;

namespace obrisk {

class ControlSection;
class PaneButton;
class StateTool;
class SubmitField;
class ToolButton;
template <class Value>
class PaneOptionsOf;

class ConditionsPanel final : public QWidget {
public:
    // `state` holds the place a route starts from.
    ConditionsPanel(ShownDeviceParts device, StateTool& state, ConditionsTool& tool,
                    QWidget* parent = nullptr);
    ~ConditionsPanel() override;

    // The route a Walk (or Drive) starts: a circle around the state tool's coordinates, or the
    // fallback centre when they do not read as a place.
    static std::vector<ControlRoutePoint> route(const std::string& latitude, const std::string& longitude,
                                                double degreesPerSecond);
    // The one reason shared by every condition feature, when they all have the same.
    std::optional<std::string> sharedReason() const;

    // The parts a person reads and clicks, for the tests.
    QLabel* sharedReasonLine() const { return shared_; }
    std::vector<ControlSection*> sections() const { return sections_; }
    ToolButton* resetButton() const { return reset_; }
    QCheckBox* toggle(const QString& title) const;
    PaneOptionsOf<double>* textSizePicker() const { return textSize_; }
    PaneOptionsOf<ControlNetworkCondition>* speedPicker() const { return speed_; }
    SubmitField* localeField() const { return locale_; }
    SubmitField* timeZoneField() const { return timeZone_; }
    PaneButton* walkButton() const { return walk_; }
    PaneButton* driveButton() const { return drive_; }
    PaneButton* stopButton() const { return stop_; }

private:
    void refresh();
    void set(std::function<void(ConditionValues&, ControlEnvironment&)> change);
    void start(boost::asio::awaitable<void> operation, const char* what);

    ShownDeviceParts device_;
    StateTool& state_;
    ConditionsTool& tool_;
    QLabel* shared_ = nullptr;
    std::vector<ControlSection*> sections_;
    ToolButton* reset_ = nullptr;
    std::vector<std::pair<QString, QCheckBox*>> toggles_;
    PaneOptionsOf<double>* textSize_ = nullptr;
    PaneOptionsOf<double>* animations_ = nullptr;
    PaneOptionsOf<std::string>* colorFilter_ = nullptr;
    SubmitField* locale_ = nullptr;
    SubmitField* timeZone_ = nullptr;
    std::optional<std::string> regionID_; // the device the region fields last showed
    PaneOptionsOf<ControlNetworkCondition>* speed_ = nullptr;
    PaneButton* walk_ = nullptr;
    PaneButton* drive_ = nullptr;
    PaneButton* stop_ = nullptr;
    QCheckBox* cleanBar_ = nullptr;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
