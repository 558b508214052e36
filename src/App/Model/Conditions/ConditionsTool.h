#pragma once

// The test conditions the person sets on devices from the conditions pane (accessibility and
// display overrides, region, network link, a moving location, a clean status bar), what was chosen
// per device, one result line per feature, and, per device, which features were touched and must
// be put back when the device is let go.
//
//   ConditionsTool& tool = ...;              // one for the app's life
//   co_await tool.setNetwork(ControlNetworkCondition::edge, model.gate());   // acts on the shown device
//   ConditionValues shown = tool.current(gate.selectedID());
//   bool putBack = co_await tool.restore(id, controller);              // at teardown
//
// A feature counts as touched from the moment its call starts, so a call that fails or is cut off
// is still undone. The device calls go through the app model's gate, which records a feature the
// device refuses; a refusal writes no result line (the pane shows the device's reason instead).
// A setting the device refuses while it takes others (a simulator cannot show inverted colours)
// is not the feature refused: its reason becomes the result line and every other option stays.
// Main executor only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/ControlFeature.h"
#include "App/Model/DeviceWorkTools.h"
#include "App/Model/FeatureResults.h"
#include "DeviceControl/Protocol/ControlConditions.h"
#include "DeviceControl/Protocol/ControlNetworkCondition.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class DeviceController;
class DeviceEnvironmentController;
class DeviceGate;

// What the person set on one device; a device without an entry reads as these defaults.
struct ConditionValues {
    double fontScale = 1.0;
    bool boldText = false;
    bool invertColors = false;
    bool highContrast = false;
    bool reduceMotion = false;
    double animationScale = 1.0; // 0 turns animations off
    std::string colorFilter = "none";
    std::string locale;
    std::string timeZone;
    ControlNetworkCondition network = ControlNetworkCondition::full;
    bool cleanStatusBar = false;
    bool isRouteRunning = false;

    bool operator==(const ConditionValues&) const = default;
};

class ConditionsTool : public ConditionsUse {
public:
    using Values = std::map<std::string, ConditionValues>;
    using Results = FeatureResults;
    // Writes what the person changed into both the remembered values and the request.
    using Change = std::function<void(ConditionValues&, ControlEnvironment&)>;

    static constexpr std::string_view backToOwnSettings = "Back to the device's own settings.";
    // The status bar of a clean capture: 9:41, full battery not charging, full bars, no notifications.
    static ControlStatusBar cleanBar();

    virtual ~ConditionsTool() = default;

    Observable<Values> values;
    // Keyed by feature only: a line stays after another device is shown, until the next call for it.
    Observable<Results> results;

    // The device's values, or the defaults.
    ConditionValues current(const std::optional<std::string>& id) const;
    // The features touched on the device and not put back yet.
    std::set<ControlFeature> changed(const std::string& id) const;

    // Each acts on the device shown when it starts, and does nothing when none is.
    boost::asio::awaitable<void> setEnvironment(Change change, DeviceGate& gate);
    boost::asio::awaitable<void> resetEnvironment(DeviceGate& gate);
    boost::asio::awaitable<void> setNetwork(ControlNetworkCondition condition, DeviceGate& gate);
    boost::asio::awaitable<void> playRoute(std::vector<ControlRoutePoint> points, DeviceGate& gate);
    boost::asio::awaitable<void> stopRoute(DeviceGate& gate);
    boost::asio::awaitable<void> setCleanStatusBar(bool on, DeviceGate& gate);

    boost::asio::awaitable<bool> restore(std::string id,
                                         std::shared_ptr<DeviceController> controller) override;

private:
    using Work = std::function<boost::asio::awaitable<void>(std::shared_ptr<DeviceEnvironmentController>)>;
    // The common call: marks the feature touched, calls the device through the gate, and writes
    // the failure's line (none for a refusal, which also unmarks the feature). True on success.
    boost::asio::awaitable<bool> run(ControlFeature feature, std::string id, DeviceGate& gate, Work work);
    void putBack(const std::string& id, ControlFeature feature);
    void updateValues(const std::string& id, const std::function<void(ConditionValues&)>& change);
    void setResult(ControlFeature feature, std::optional<std::string> line);
    void forget(const std::string& id);

    std::map<std::string, std::set<ControlFeature>> changed_;
};

} // namespace obrisk
