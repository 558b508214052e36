// The condition tools: an agent changes the device's environment, network, location route, status
// bar and camera, sends notifications, resets permissions and looks at app data, all through the
// controller's environment role. What a tool changes is remembered in the session before the device
// is asked, so a change that fails half way is still put back when the lease ends; the put-back
// itself is here too.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/ControlConditionArgs.h"
#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Session/ControlSessionDiagnostics.h"
#include "DeviceControl/Session/DeviceEnvironmentController.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

namespace obrisk {

namespace sessionconditions_detail {

using Environment = std::shared_ptr<DeviceEnvironmentController>;
// The device work of one changing tool, run inside the session's acting wrapper.
using Step = std::function<boost::asio::awaitable<JSONValue>()>;

// Makes one change of `condition` and remembers it to be put back when the session closes. A change
// that fails may have taken in part, so it is put back too; one the device refuses as not offered has
// touched nothing (every controller keeps to that), and remembering it would have the close ask the
// device for what it cannot do, fail, and keep the lease for good.
boost::asio::awaitable<void> change(ControlSession& session, ControlMeter& meter, ControlCondition condition,
                                    boost::asio::awaitable<void> making) {
    auto& changed = session.strandState().changed;
    const bool remembered = changed.contains(condition);
    changed.insert(condition);
    try {
        co_await session.timed(meter, std::move(making));
    } catch (const ControlError& error) {
        if (error.kind() == ControlError::Kind::unsupported && !remembered) {
            changed.erase(condition);
        }
        throw;
    }
}

// The controller in its environment role; unsupported "<kind> has no <feature> yet." when it has none,
// the feature being the tool's name without "device_", its underscores as blanks.
Environment environmentOf(ControlSession& session, std::string_view tool) {
    Environment environment = std::dynamic_pointer_cast<DeviceEnvironmentController>(session.controller());
    if (!environment) {
        std::string feature(tool.substr(std::min<std::size_t>(7, tool.size())));
        std::replace(feature.begin(), feature.end(), '_', ' ');
        throw ControlError::unsupported(std::string(rawValue(session.kind())) + " has no " + feature +
                                        " yet.");
    }
    return environment;
}

boost::asio::awaitable<JSONValue> runStep(Step step) {
    co_return co_await step();
}

boost::asio::awaitable<ControlReply> acting(ControlSession& session, ControlArgs args, ControlMeter& meter,
                                            Step step, CallContext context) {
    ControlSession::Body body = [step = std::move(step)](std::optional<ControlTree>) {
        return runStep(step);
    };
    co_return co_await session.acting().act(std::move(args), meter, std::move(body), std::move(context));
}

ControlReply replyOf(JSONObject object) {
    ControlReply reply;
    reply.json = JSONValue(std::move(object));
    return reply;
}

// Every field of `environment` that is set goes into the session's applied "environment" settings,
// replacing an earlier value of the same field.
void rememberEnvironment(ControlSessionState& state, const ControlEnvironment& environment) {
    JSONObject applied;
    if (auto found = state.appliedSettings.find("environment"); found != state.appliedSettings.end()) {
        if (const JSONObject* earlier = found->second.asObject()) {
            applied = *earlier;
        }
    }
    auto set = [&applied](const char* name, auto value) {
        if (value) {
            applied.insert_or_assign(name, JSONValue(*value));
        }
    };
    set("fontScale", environment.fontScale);
    set("displayDensity", environment.displayDensity);
    set("boldText", environment.boldText);
    set("invertColors", environment.invertColors);
    set("highContrast", environment.highContrast);
    set("reduceMotion", environment.reduceMotion);
    set("animationScale", environment.animationScale);
    set("colorFilter", environment.colorFilter);
    set("locale", environment.locale);
    set("timeZone", environment.timeZone);
    state.appliedSettings.insert_or_assign("environment", JSONValue(std::move(applied)));
}

JSONValue fileJSON(const ControlFileEntry& entry) {
    JSONObject object{{"path", entry.path}};
    if (entry.isDirectory) {
        object.insert_or_assign("isDirectory", JSONValue(true));
    }
    if (entry.size) {
        object.insert_or_assign("size", JSONValue(static_cast<std::int64_t>(*entry.size)));
    }
    return JSONValue(std::move(object));
}

JSONValue preferenceJSON(const ControlPreference& preference) {
    return JSONValue(JSONObject{{"domain", preference.domain},
                                {"key", preference.key},
                                {"type", preference.type},
                                {"value", preference.value}});
}

// The key of a remembered preference: app, domain and key on three lines.
std::string preferenceKey(const std::string& app, const ControlPreference& preference) {
    return app + "\n" + preference.domain + "\n" + preference.key;
}

// The three read-only tools: they take no gate and answer at once.
boost::asio::awaitable<ControlReply> readAppData(ControlSession& session, const Environment& environment,
                                                 const std::string& tool, const ControlArgs& args,
                                                 ControlMeter& meter) {
    if (tool == "device_files") {
        std::optional<std::string> app = args.optionalString("app");
        std::string path = args.string("path");
        auto entries = co_await session.timed(meter, environment->listFiles(std::move(app), std::move(path)));
        JSONArray files;
        std::transform(entries.begin(), entries.end(), std::back_inserter(files), fileJSON);
        co_return replyOf({{"files", JSONValue(std::move(files))}});
    }
    if (tool == "device_preferences") {
        auto listed = co_await session.timed(meter, environment->preferences(args.string("app")));
        JSONArray preferences;
        std::transform(listed.begin(), listed.end(), std::back_inserter(preferences), preferenceJSON);
        co_return replyOf({{"preferences", JSONValue(std::move(preferences))}});
    }
    auto titles = co_await session.timed(meter, environment->shortcuts(args.string("app")));
    JSONArray shortcuts(titles.begin(), titles.end());
    co_return replyOf({{"shortcuts", JSONValue(std::move(shortcuts))}});
}

// "device_preferences" with "set": the value before the first change is kept for the put-back.
Step setPreference(ControlSession& session, ControlMeter& meter, Environment environment, std::string app,
                   ControlPreference preference) {
    return [&session, &meter, environment, app, preference]() -> boost::asio::awaitable<JSONValue> {
        auto current = co_await session.timed(meter, environment->preferences(app));
        auto before = std::find_if(current.begin(), current.end(), [&](const ControlPreference& held) {
            return held.domain == preference.domain && held.key == preference.key;
        });
        std::optional<ControlPreference> prior;
        if (before != current.end()) {
            prior = *before;
        }
        session.strandState().priorPreferences.try_emplace(preferenceKey(app, preference), prior);
        co_await session.timed(meter, environment->setPreference(preference, app));
        co_return JSONValue(JSONObject{{"set", preference.key}, {"restoredOnClose", prior.has_value()}});
    };
}

// The changing tools' steps, each made after every argument has been read.
Step changeStep(ControlSession& session, ControlMeter& meter, const Environment& environment,
                const std::string& tool, const ControlArgs& args) {
    auto& state = session.strandState();
    if (tool == "device_environment") {
        if (args.boolean("reset", false)) {
            return [&session, &meter, &state, environment]() -> boost::asio::awaitable<JSONValue> {
                co_await session.timed(meter, environment->resetEnvironment());
                state.changed.erase(ControlCondition::environment);
                state.appliedSettings.erase("environment");
                co_return JSONValue(JSONObject{{"environment", "reset"}});
            };
        }
        ControlEnvironment settings = ControlConditionArgs::environment(args);
        return [&session, &meter, &state, environment, settings]() -> boost::asio::awaitable<JSONValue> {
            co_await change(session, meter, ControlCondition::environment,
                            environment->setEnvironment(settings));
            rememberEnvironment(state, settings);
            co_return JSONValue(JSONObject{{"environment", "set"}});
        };
    }
    if (tool == "device_network") {
        auto condition = args.choice<ControlNetworkCondition>("condition");
        return [&session, &meter, environment, condition]() -> boost::asio::awaitable<JSONValue> {
            co_await change(session, meter, ControlCondition::network, environment->setNetwork(condition));
            co_return JSONValue(JSONObject{{"network", choiceToJSON(condition)}});
        };
    }
    if (tool == "device_route") {
        if (args.boolean("stop", false)) {
            return [&session, &meter, &state, environment]() -> boost::asio::awaitable<JSONValue> {
                co_await session.timed(meter, environment->stopRoute());
                state.changed.erase(ControlCondition::route);
                co_return JSONValue(JSONObject{{"route", "stopped"}});
            };
        }
        std::vector<ControlRoutePoint> points = ControlConditionArgs::route(args);
        return [&session, &meter, environment, points]() -> boost::asio::awaitable<JSONValue> {
            co_await change(session, meter, ControlCondition::route, environment->playRoute(points));
            co_return JSONValue(JSONObject{{"route", static_cast<std::int64_t>(points.size())}});
        };
    }
    if (tool == "device_notify") {
        ControlNotification notification;
        notification.app = args.string("app");
        notification.title = args.string("title");
        notification.body = args.string("body");
        notification.data = ControlConditionArgs::strings(args, "data");
        return [&session, &meter, environment, notification]() -> boost::asio::awaitable<JSONValue> {
            co_await session.timed(meter, environment->sendNotification(notification));
            co_return JSONValue(JSONObject{{"notified", notification.app}});
        };
    }
    if (tool == "device_permission_reset") {
        std::string app = args.string("app");
        return [&session, &meter, environment, app]() -> boost::asio::awaitable<JSONValue> {
            co_await session.timed(meter, environment->resetPermissions(app));
            co_return JSONValue(JSONObject{{"reset", app}});
        };
    }
    if (tool == "device_status_bar") {
        if (args.boolean("reset", false)) {
            return [&session, &meter, &state, environment]() -> boost::asio::awaitable<JSONValue> {
                co_await session.timed(meter, environment->setStatusBar(std::nullopt));
                state.changed.erase(ControlCondition::statusBar);
                co_return JSONValue(JSONObject{{"statusBar", "reset"}});
            };
        }
        ControlStatusBar statusBar = ControlConditionArgs::statusBar(args);
        return [&session, &meter, environment, statusBar]() -> boost::asio::awaitable<JSONValue> {
            co_await change(session, meter, ControlCondition::statusBar,
                            environment->setStatusBar(statusBar));
            co_return JSONValue(JSONObject{{"statusBar", "set"}});
        };
    }
    if (tool == "device_preferences") {
        std::string app = args.string("app");
        ControlArgs set = *args.object("set");
        ControlPreference preference{set.string("domain"), set.string("key"), set.string("type"), ""};
        std::optional<std::string> value = set.optionalString("value");
        if (!value) {
            throw ControlInvalid("value must be a string.");
        }
        preference.value = *value;
        return setPreference(session, meter, environment, std::move(app), std::move(preference));
    }
    if (tool == "device_shortcut") {
        std::string app = args.string("app");
        std::string title = args.string("run");
        return [&session, &meter, environment, app, title]() -> boost::asio::awaitable<JSONValue> {
            co_await session.timed(meter, environment->runShortcut(title, app));
            co_return JSONValue(JSONObject{{"ran", title}});
        };
    }
    // "device_camera": a source turns the feed on, none turns it off.
    std::optional<std::string> source;
    if (args.given("source")) {
        source = args.string("source");
    }
    return [&session, &meter, &state, environment, source]() -> boost::asio::awaitable<JSONValue> {
        if (source) {
            co_await change(session, meter, ControlCondition::camera, environment->setCamera(source));
        } else {
            co_await session.timed(meter, environment->setCamera(source));
            state.changed.erase(ControlCondition::camera);
        }
        co_return JSONValue(JSONObject{{"camera", source ? JSONValue(*source) : JSONValue()}});
    };
}

} // namespace sessionconditions_detail

boost::asio::awaitable<ControlReply> ControlSessionDiagnostics::conditions(ControlSession& session,
                                                                           std::string tool, ControlArgs args,
                                                                           ControlMeter& meter,
                                                                           CallContext context) {
    using namespace sessionconditions_detail;
    Environment environment = environmentOf(session, tool);
    const bool readOnly = tool == "device_files" || (tool == "device_preferences" && !args.given("set")) ||
                          (tool == "device_shortcut" && !args.given("run"));
    if (readOnly) {
        co_return co_await readAppData(session, environment, tool, args, meter);
    }
    Step step = changeStep(session, meter, environment, tool, args);
    co_return co_await sessionconditions_detail::acting(session, std::move(args), meter, std::move(step),
                                                        std::move(context));
}

boost::asio::awaitable<void>
ControlSessionDiagnostics::restore(ControlSession& session, ControlCondition condition, ControlMeter& meter) {
    auto environment = std::dynamic_pointer_cast<DeviceEnvironmentController>(session.controller());
    if (!environment) {
        co_return; // nothing was changed through a controller without the role
    }
    switch (condition) {
    case ControlCondition::route:
        co_await session.timed(meter, environment->stopRoute());
        break;
    case ControlCondition::environment:
        co_await session.timed(meter, environment->resetEnvironment());
        break;
    case ControlCondition::network:
        co_await session.timed(meter, environment->setNetwork(ControlNetworkCondition::full));
        break;
    case ControlCondition::statusBar:
        co_await session.timed(meter, environment->setStatusBar(std::nullopt));
        break;
    case ControlCondition::camera:
        co_await session.timed(meter, environment->setCamera(std::nullopt));
        break;
    }
}

boost::asio::awaitable<void> ControlSessionDiagnostics::restorePreferences(ControlSession& session,
                                                                           ControlMeter& meter) {
    auto environment = std::dynamic_pointer_cast<DeviceEnvironmentController>(session.controller());
    auto& prior = session.strandState().priorPreferences;
    const auto keys = [&prior] {
        std::vector<std::string> all;
        for (const auto& entry : prior) {
            all.push_back(entry.first);
        }
        return all;
    }();
    for (const std::string& key : keys) {
        auto found = prior.find(key);
        if (found == prior.end()) {
            continue;
        }
        // A preference the session made itself stays as the session left it.
        if (found->second && environment) {
            ControlPreference value = *found->second;
            co_await session.timed(meter, environment->setPreference(value, key.substr(0, key.find('\n'))));
        }
        prior.erase(key);
    }
}

bool ControlSessionDiagnostics::offersConditions(const DeviceController& controller) const {
    return dynamic_cast<const DeviceEnvironmentController*>(&controller) != nullptr;
}

} // namespace obrisk
