#pragma once

// The device state the person changes from the Device State pane: light or dark appearance, the
// simulated location, the clipboard, and an app's privacy permission. It keeps what the person
// typed, the shown device's own apps to choose from, the appearance last set on each device, and
// one result line per feature.
//
//   StateTool& state = ...;                          // one for the app's life
//   state.latitude.set("48.8566"); state.longitude.set("2.3522");
//   co_await state.setLocation(gate);               // the shown device; the outcome in `results`
//   auto centre = StateTool::coordinates(" 12.5", "-0.1276");   // {12.5, -0.1276}
//
// Device calls go through the app model's gate, which records a feature the device refuses; a
// refusal writes no result line (the pane shows the device's reason instead).
// Main executor only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/Conditions/ConditionRoute.h"
#include "App/Model/ControlFeature.h"
#include "App/Model/FeatureResults.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class DeviceController;
class DeviceGate;

class StateTool {
public:
    using Results = FeatureResults;
    using Appearances = std::map<std::string, ControlAppearance>;

    static constexpr std::string_view outOfRange =
        "Use a latitude from -90 to 90 and a longitude from -180 to 180.";
    static constexpr std::string_view chooseAppFirst = "Choose an app first.";

    Observable<std::string> latitude;
    Observable<std::string> longitude;
    Observable<std::string> clipboardText;
    Observable<std::string> permission{"camera"};
    Observable<std::string> appID;
    // The shown device's apps that are not the system's, by display name.
    Observable<std::vector<ControlApp>> apps;
    // The appearance last set on each device from here.
    Observable<Appearances> appearances;
    Observable<Results> results;

    std::optional<ControlAppearance> appearance(const std::optional<std::string>& id) const;

    boost::asio::awaitable<void> setAppearance(ControlAppearance appearance, DeviceGate& gate);
    boost::asio::awaitable<void> setLocation(DeviceGate& gate);
    boost::asio::awaitable<void> readClipboard(DeviceGate& gate);
    boost::asio::awaitable<void> writeClipboard(DeviceGate& gate);
    boost::asio::awaitable<void> setPermission(bool granted, DeviceGate& gate);
    // Clears every result line and refills `apps` from the shown device; a listing that returns
    // after `stop` was requested is dropped.
    boost::asio::awaitable<void> load(DeviceGate& gate, std::stop_token stop = {});

    // Both texts one number each once horizontal spaces are trimmed, latitude within -90...90 and
    // longitude within -180...180; none otherwise.
    static std::optional<Coordinate> coordinates(std::string_view latitude, std::string_view longitude);
    // The whole text, untrimmed, is one decimal number: an optional sign, digits, a point and an
    // exponent. The pane's Set follows it, so "+12.5" counts and " 12.5" does not.
    static std::optional<double> number(std::string_view text);

private:
    using Work = std::function<boost::asio::awaitable<void>(std::shared_ptr<DeviceController>)>;
    // Clears the feature's line, calls the device through the gate and writes the failure's line
    // (none for a refusal). True on success.
    boost::asio::awaitable<bool> run(ControlFeature feature, DeviceGate& gate, Work work);
    void setResult(ControlFeature feature, std::optional<std::string> line);
};

} // namespace obrisk
