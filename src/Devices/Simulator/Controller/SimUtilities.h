#pragma once

// The utilities a simulator offers agents beyond the protocol's operations: asking the person at the
// machine, clearing the simulated location, the Settings app, system gestures, the export of an
// app's data, this simulator's crash reports, and building a project for it. Each is admitted
// through the controller's gate, directly or through the apps and input it goes to.
//
//   SimUtilities utilities(device, gate, tools, apps, input, {.askPerson = ask, .scratch = folder});
//   JSONValue answer = co_await utilities.run("device_request_person", {{"message", "Sign in"}});
//
// Calls may overlap; one build runs at a time in the whole app. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>

namespace obrisk {

class ControllerGate;
class SimAgentInput;
class SimApps;
class SimDevice;
class SimDeviceTools;

class SimUtilities {
public:
    // Asks the person at the machine; answers {"status", "answered"}, "cancelled" once `stop` is
    // asked for.
    using AskPerson =
        std::function<boost::asio::awaitable<JSONValue>(JSONValue arguments, std::stop_token stop)>;

    struct Options {
        // Without it nobody can answer: "cancelled".
        AskPerson askPerson;
        // The folder of the host's crash reports.
        std::filesystem::path crashReports;
        // Derived data of builds goes into folders made here.
        std::filesystem::path scratch;
    };

    SimUtilities(std::shared_ptr<SimDevice> device, ControllerGate& gate, const SimDeviceTools& tools,
                 SimApps& apps, SimAgentInput& input, Options options);

    static std::set<std::string, std::less<>> supported();
    // The utility called `name`; unsupported for any other name. `stop` is the calling agent's: a
    // prompt, a gesture or a build it asks for ends early once the agent has gone.
    boost::asio::awaitable<JSONValue> run(std::string name, JSONObject arguments, std::stop_token stop = {});

private:
    // device_app_data: the app's data container copied to a new folder once the person approved.
    boost::asio::awaitable<JSONValue> exportAppData(JSONObject arguments, std::stop_token stop);
    // device_crashes and device_crash: this simulator's crash reports.
    boost::asio::awaitable<JSONValue> crashUtility(std::string tool, JSONObject arguments);
    // device_build_run: builds a project for this simulator, installs and launches its app (or
    // only launches an installed app). One build at a time in the whole app.
    boost::asio::awaitable<JSONValue> buildRun(JSONObject arguments, std::stop_token stop);

    std::shared_ptr<SimDevice> device_;
    ControllerGate& gate_;
    const SimDeviceTools& tools_;
    SimApps& apps_;
    SimAgentInput& input_;
    AskPerson askPerson_;
    std::filesystem::path crashReports_;
    std::filesystem::path scratch_;
};

} // namespace obrisk
