#pragma once

// What a control session needs of the device diagnostics: the web tools, the condition tools, and
// putting back at close the device conditions and app preferences those tools changed.
//
// The session hands every web and condition tool to the diagnostics it was made with and, at close,
// walks its `changed` set through `restore` (route, environment, network, status bar, camera), then
// `restorePreferences` when it kept prior preferences. The base class here serves the condition
// tools through the controller's environment role (DeviceEnvironmentController; a controller without
// it refuses them with unsupported "<kind> has no <feature> yet.") and puts back what they changed;
// the web tools go to the controller's web role (DeviceWebController, ControlSessionWeb.cpp), and a
// tool it lacks is refused as unsupported with ControlWeb's sentence for the tool and device kind.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlChoice.h"
#include "DeviceControl/Protocol/ControlConditions.h"
#include "DeviceControl/Protocol/ControlReply.h"
#include "Runtime/Cancellation.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace obrisk {

class ControlMeter;
class ControlSession;
class DeviceController;

// The kinds of device condition a session puts back when it closes, in the order it does so.
enum class ControlCondition : std::uint8_t { environment, network, route, statusBar, camera };

template <>
struct ControlChoiceTraits<ControlCondition> {
    static constexpr std::array<std::string_view, 5> rawValues{"environment", "network", "route", "statusBar",
                                                               "camera"};
};

class ControlSessionDiagnostics {
public:
    using Names = std::set<std::string, std::less<>>;
    using Reasons = std::map<std::string, std::string, std::less<>>;

    virtual ~ControlSessionDiagnostics() = default;

    // The six web tools and the ten condition tools; fixed sets built once.
    static const Names& webTools();
    static const Names& conditionTools();

    // One web tool for the session.
    virtual boost::asio::awaitable<ControlReply> webCall(ControlSession& session, std::string tool,
                                                         ControlArgs args, ControlMeter& meter,
                                                         CallContext context);
    // One condition tool; records in the session's `changed` (and `priorPreferences`) what is to
    // be put back when it closes.
    virtual boost::asio::awaitable<ControlReply> conditions(ControlSession& session, std::string tool,
                                                            ControlArgs args, ControlMeter& meter,
                                                            CallContext context);
    // Puts back one kind of condition the session changed.
    virtual boost::asio::awaitable<void> restore(ControlSession& session, ControlCondition condition,
                                                 ControlMeter& meter);
    // Puts back the app preferences kept in the session's `priorPreferences`.
    virtual boost::asio::awaitable<void> restorePreferences(ControlSession& session, ControlMeter& meter);

    // The web tools the controller cannot serve, each with its sentence.
    virtual Reasons missingWebTools(const DeviceController& controller) const;
    // Whether the controller can change device conditions: whether it plays the environment role.
    virtual bool offersConditions(const DeviceController& controller) const;
};

} // namespace obrisk
