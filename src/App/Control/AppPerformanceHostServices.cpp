#include "App/Control/AppPerformanceHost.h"
#include "App/Services/PerformanceToken.h"

#include <stop_token>

// The service-profile actions of a simulator: status, capability preflight, verification, and the
// previews and applies that an expect token ties together.

namespace obrisk {

namespace {

JSONValue serviceTexts(const std::vector<std::string>& texts) {
    JSONArray array;
    for (const std::string& text : texts) {
        array.push_back(JSONValue(text));
    }
    return JSONValue(std::move(array));
}

bool holdsBool(const JSONObject& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->second.asBool().has_value();
}

} // namespace

boost::asio::awaitable<JSONValue> AppPerformanceHost::serviceStatus(const Call& call,
                                                                    const AgentTarget& row) {
    ServiceStatus status =
        co_await services_.simulators->status(row.deviceID, call.set, call.context.stopToken());
    JSONObject overrides;
    for (const auto& [label, state] : status.observed) {
        overrides[label] = JSONValue(std::string(rawValue(state)));
    }
    const bool canRestore = status.receipt || (status.canChange && !status.deferredAbsences.empty());
    co_return JSONValue::object(
        {{"deviceId", call.device.id},
         {"canChange", status.canChange},
         {"canChangeLive", status.canChangeLive},
         {"canRestore", canRestore},
         {"categories", status.receipt ? sortedTexts(status.receipt->categories) : JSONValue(JSONArray{})},
         {"idleXPCRegistrationsAtLastApply", serviceTexts(status.idleXPCRegistrationsAtLastApply)},
         {"deferredAbsences", sortedTexts(status.deferredAbsences)},
         {"overrides", JSONValue(std::move(overrides))}});
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::preflight(const Call& call, const AgentTarget& row) {
    ServiceStatus status =
        co_await services_.simulators->status(row.deviceID, call.set, call.context.stopToken());
    if (!status.canChange && !status.canChangeLive) {
        std::rethrow_exception(
            model_.unavailable("Capability preflight requires a shut-down or ready iOS 27.2 "
                               "simulator with no pending live changes."));
    }
    JSONObject observed;
    for (const auto& [label, state] : status.observed) {
        observed[label] = JSONValue(std::string(rawValue(state)));
    }
    JSONValue request = JSONValue::object(
        {{"required", serviceTexts(call.requiredList)}, {"observed", JSONValue(std::move(observed))}});
    std::vector<std::string> words{"doctor-report", request.encoded()};
    // The check ends when the app quits or when the agent's call is cancelled, whichever comes first.
    std::stop_source stop;
    const auto ending = [&stop] { stop.request_stop(); };
    std::stop_callback onQuit(quitting_, ending);
    std::stop_callback onCancel(call.context.stopToken(), ending);
    std::string output = co_await perfprobe_.run(std::move(words), preflightTimeout, stop.get_token());
    static constexpr const char* invalid = "The capability check returned an invalid report.";
    JSONObject report = reportObject(output, invalid);
    auto features = report.find("features");
    if (!holdsBool(report, "ready") || features == report.end() || !features->second.asArray()) {
        throw ControlError::failed(invalid);
    }
    report["deviceId"] = JSONValue(call.device.id);
    report["source"] = JSONValue(status.canChangeLive ? "launchd" : "saved");
    co_return JSONValue(std::move(report));
}

boost::asio::awaitable<ServiceSelection> AppPerformanceHost::selection(const Call& call) {
    if (call.profile == ControlPerformanceProfile::lean) {
        co_return co_await services_.simulators->leanSelection(call.required, call.context.stopToken());
    }
    co_return ServiceSelection{};
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::verify(const Call& call, const AgentTarget& row) {
    // "applied" compares with the receipt of the last apply, so it passes no selection.
    std::optional<ServiceSelection> chosen;
    if (call.profile != ControlPerformanceProfile::applied) {
        chosen = co_await selection(call);
    }
    ServiceVerification verification = co_await services_.simulators->verify(
        row.deviceID, chosen, call.required, call.set, call.context.stopToken());
    JSONObject report =
        reportObject(verification.report, "The simulator returned an invalid profile verification report.");
    if (!holdsBool(report, "matches")) {
        throw ControlError::failed("The simulator returned an invalid profile verification report.");
    }
    report["deviceId"] = JSONValue(call.device.id);
    report["profile"] = JSONValue(std::string(rawValue(*call.profile)));
    report["policySHA256"] = JSONValue(verification.policySHA256);
    if (verification.bootPID) {
        report["bootPID"] = JSONValue(*verification.bootPID);
    }
    if (!call.required.empty()) {
        report["required"] = sortedTexts(call.required);
    }
    co_return JSONValue(std::move(report));
}

boost::asio::awaitable<ServicePreview>
AppPerformanceHost::freshPreview(const Call& call, const AgentTarget& row, const ServiceSelection& chosen) {
    if (isLive(call.action)) {
        co_return co_await services_.simulators->previewLive(
            row.deviceID, chosen, call.required, call.reconcile, call.set, call.context.stopToken());
    }
    ServiceStatus status =
        co_await services_.simulators->status(row.deviceID, call.set, call.context.stopToken());
    if (!status.canChange) {
        std::rethrow_exception(model_.unavailable("Service changes require a shut-down iOS 27.2 simulator."));
    }
    if (call.reconcile && status.hasPendingWrite) {
        std::rethrow_exception(
            model_.unavailable("A simulator profile write is unfinished. Resolve it before reconciliation."));
    }
    co_return co_await services_.simulators->offlinePreview(
        chosen, status.observed, status.receipt, status.deferredAbsences, call.required, call.reconcile,
        call.set, call.context.stopToken());
}

JSONObject AppPerformanceHost::previewReplyBase(const Call& call) {
    JSONObject reply{{"deviceId", JSONValue(call.device.id)},
                     {"profile", JSONValue(std::string(rawValue(*call.profile)))}};
    if (!call.required.empty()) {
        reply["required"] = sortedTexts(call.required);
    }
    return reply;
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::preview(const Call& call, const AgentTarget& row) {
    ServiceSelection chosen = co_await selection(call);
    ServicePreview fresh = co_await freshPreview(call, row, chosen);
    JSONObject reply = previewReplyBase(call);
    reply["expect"] = JSONValue(
        performanceToken(call.device.id, *call.profile, fresh, call.required, call.reconcile, call.scope()));
    reply["changes"] = serviceChangesJSON(fresh.plan.changes);
    JSONArray features;
    for (const ServiceImpact& impact : fresh.affectedFeatures) {
        features.push_back(JSONValue::object({{"id", impact.id},
                                              {"name", impact.name},
                                              {"disabling", serviceTexts(impact.disabling)},
                                              {"restoring", serviceTexts(impact.restoring)}}));
    }
    reply["affectedFeatures"] = JSONValue(std::move(features));
    if (fresh.launchdChanges && fresh.deferredAbsences) {
        reply["launchdChanges"] = serviceChangesJSON(*fresh.launchdChanges);
        reply["deferredAbsences"] = sortedTexts(*fresh.deferredAbsences);
    }
    co_return JSONValue(std::move(reply));
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::applyProfile(Call call, AgentTarget row) {
    ServiceSelection chosen = co_await selection(call);
    checkBusy(row, true);
    JSONObject reply = previewReplyBase(call);
    // The token is checked inside the reservation, so what is written is what the fresh preview showed.
    AgentSessions::Work work = [this, &call, &row, &chosen,
                                &reply](DeviceOwnership::Scope) -> boost::asio::awaitable<void> {
        ServicePreview fresh = co_await freshPreview(call, row, chosen);
        std::string token = performanceToken(call.device.id, *call.profile, fresh, call.required,
                                             call.reconcile, call.scope());
        if (!call.expect || *call.expect != token) {
            throw ControlInvalid("This preview no longer matches. Run performance preview again.");
        }
        if (isLive(call.action)) {
            ServiceLiveOutcome outcome = co_await services_.simulators->applyConfirmedLive(
                row.deviceID, fresh, call.required, call.set, call.context.stopToken());
            reply["applied"] =
                JSONValue(outcome.idleXPCRegistrations.empty() && outcome.enabledWithoutRegistration.empty());
            reply["overridesSaved"] = JSONValue(true);
            reply["idleXPCRegistrations"] = serviceTexts(outcome.idleXPCRegistrations);
            reply["preservedRuntimeEnables"] = serviceTexts(outcome.preservedRuntimeEnables);
            reply["enabledWithoutRegistration"] = serviceTexts(outcome.enabledWithoutRegistration);
            reply["deferredAbsences"] = sortedTexts(outcome.deferredAbsences);
        } else {
            co_await services_.simulators->apply(row.deviceID, chosen, fresh.plan, call.required,
                                                 call.reconcile, call.set, call.context.stopToken());
            reply["applied"] = JSONValue(true);
        }
    };
    co_await sessions_->whileClaimed(ControlPlatform::iOS, row.deviceID, scope(), std::move(work));
    co_return JSONValue(std::move(reply));
}

} // namespace obrisk
