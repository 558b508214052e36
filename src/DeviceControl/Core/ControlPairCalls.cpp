#include "DeviceControl/Core/ControlPairCalls.h"

#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Core/ControlClients.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "DeviceControl/Core/ControlHolders.h"
#include "DeviceControl/Core/ControlLeases.h"
#include "DeviceControl/Core/ControlPool.h"
#include "DeviceControl/Core/ControlTasks.h"
#include "DeviceControl/Core/ControlTransitions.h"
#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlMeter.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace obrisk {

namespace controlPairCallDetail {

const std::set<std::string, std::less<>>& refused() {
    static const std::set<std::string, std::less<>> names{
        "hello",           "control_replace", "device_list",       "device_select",
        "device_lease",    "device_release",  "device_open",       "device_close",
        "device_boot",     "device_shutdown", "device_erase",      "device_forget",
        "perfprobe",       "perfprobe_fleet", "device_pair_start", "device_pair_stop",
        "device_pair_call"};
    return names;
}

// The tools that take a `settle` option: a pair call settles them unless told otherwise.
const std::set<std::string, std::less<>>& settles() {
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> found;
        for (const ControlTool& tool : ControlTools::all()) {
            const JSONValue* properties = tool.input["properties"];
            if (properties && (*properties)["settle"]) {
                found.insert(tool.name);
            }
        }
        return found;
    }();
    return names;
}

JSONObject objectArgument(const ControlArgs& args, const char* key) {
    const JSONValue* given = args.given(key);
    if (!given || given->isNull()) {
        return {};
    }
    if (const JSONObject* object = given->asObject()) {
        return *object;
    }
    throw ControlInvalid(std::string(key) + " must be an object.");
}

bool isIOSKind(ControlDeviceKind kind) {
    return kind == ControlDeviceKind::simulator || kind == ControlDeviceKind::iPhone;
}

struct MemberResult {
    std::optional<ControlReply> reply;
    std::exception_ptr error;
};

boost::asio::awaitable<MemberResult> memberCall([[maybe_unused]] std::shared_ptr<const void> keep,
                                                ControlCoreInterface& core, ControlClientID client,
                                                std::string method, JSONValue params, ControlMeter& meter,
                                                CallContext context) {
    MemberResult result;
    try {
        result.reply = co_await core.handle(client, std::move(method), std::move(params), meter, context);
    } catch (...) {
        result.error = std::current_exception();
    }
    co_return result;
}

} // namespace controlPairCallDetail

boost::asio::awaitable<JSONValue> ControlPairCalls::openMember(ControlClientID client,
                                                               const ControlPairMember& member, bool& opened,
                                                               CallContext context) {
    JSONObject reply{{"deviceId", JSONValue(member.device.id)},
                     {"name", JSONValue(member.device.name)},
                     {"profile", JSONValue(member.profile)}};
    if (member.note) {
        reply["note"] = JSONValue(*member.note);
    }
    try {
        co_await leases_.open(client, member.device.id, true, std::nullopt, context);
        reply["open"] = JSONValue(true);
        opened = true;
    } catch (...) {
        reply["open"] = JSONValue(false);
        reply["error"] = controlErrorJSON(std::current_exception());
        opened = false;
    }
    co_return JSONValue(std::move(reply));
}

boost::asio::awaitable<JSONValue> ControlPairCalls::start(ControlClientID client, CallContext context) {
    auto* pair = dynamic_cast<ControlPairHost*>(&host_);
    if (!pair) {
        throw ControlError::unsupported("This host cannot start an iOS and Android pair.");
    }
    transitions_.refuseWhileDisconnecting();
    // The slot is held across the person's answers, the start and both opens: a second start, a
    // pool boot or a lease attempt meanwhile waits for this one or is refused.
    pool_.admission().admit();
    std::exception_ptr failure;
    JSONObject reply;
    try {
        std::string name = clients_.label(client);
        std::vector<ControlDevice> proposal = co_await pair->pairProposal(context);
        for (const ControlDevice& device : proposal) {
            co_await grants_.authorize(device, name, false, false, context);
        }
        transitions_.refuseWhileDisconnecting();
        ControlPairState state = co_await pair->pairStart(proposal);
        bool both = true;
        const char* keys[] = {"ios", "android"};
        std::vector<ControlPairMember> members = state.members();
        for (std::size_t i = 0; i < members.size(); ++i) {
            // A member the person was not asked about (a copy made under another id, or the pair a
            // person started meanwhile) is handed over only as any open hands a device over: when the
            // person allows every virtual device, has allowed this one, or allows it now.
            bool opened = false;
            reply[keys[i]] = co_await openMember(client, members[i], opened, context);
            both = both && opened;
        }
        pairs_.set(client, ControlPairTargets{state.iOS.device.id, state.android.device.id});
        reply["open"] = JSONValue(both);
    } catch (...) {
        failure = std::current_exception();
    }
    pool_.finishAdmission();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return JSONValue(std::move(reply));
}

boost::asio::awaitable<JSONValue> ControlPairCalls::stop(ControlClientID client, CallContext context) {
    auto* pair = dynamic_cast<ControlPairHost*>(&host_);
    if (!pair) {
        throw ControlError::unsupported("This host cannot stop an iOS and Android pair.");
    }
    std::optional<ControlPairState> active = co_await pair->pairActive();
    if (!active) {
        pairs_.forget(client);
        co_return JSONValue(JSONObject{{"stopped", JSONValue(false)}, {"wasRunning", JSONValue(false)}});
    }
    std::string name = clients_.label(client);
    for (const ControlPairMember& member : active->members()) {
        const ControlDevice& device = member.device;
        co_await leases_.endLinger(device.id);
        if (const ControlHolders::Holder* found = holders_.find(device.id)) {
            if (auto* retained = std::get_if<ControlHolders::Retained>(found)) {
                throw ControlError::busy(retained->message);
            }
            if (!holders_.heldBy(client, device.id)) {
                throw ControlError::busy("Another agent holds " + device.name + ".");
            }
            co_await leases_.close(client, device.id, false);
        }
        co_await grants_.authorize(device, name, false, false, context);
    }
    transitions_.refuseWhileDisconnecting();
    co_await pair->pairStop();
    for (const ControlPairMember& member : active->members()) {
        pairs_.forgetDevice(member.device.id);
        clients_.forgetSelection(member.device.id);
    }
    co_return JSONValue(JSONObject{{"stopped", JSONValue(true)},
                                   {"ios", JSONValue(active->iOS.device.id)},
                                   {"android", JSONValue(active->android.device.id)}});
}

boost::asio::awaitable<ControlPairTargets> ControlPairCalls::findTargets(ControlClientID client,
                                                                         CallContext context) {
    if (const ControlPairTargets* recorded = pairs_.find(client);
        recorded && holders_.heldBy(client, recorded->iOS) && holders_.heldBy(client, recorded->android)) {
        co_return *recorded;
    }
    std::vector<std::string> iOS;
    std::vector<std::string> android;
    for (const auto& [device, holder] : holders_.all()) {
        if (auto* held = std::get_if<ControlHolders::Held>(&holder); held && held->client == client) {
            (controlPairCallDetail::isIOSKind(held->session->kind()) ? iOS : android).push_back(device);
        }
    }
    if (iOS.size() == 1 && android.size() == 1) {
        co_return ControlPairTargets{iOS.front(), android.front()};
    }
    auto* pair = dynamic_cast<ControlPairHost*>(&host_);
    if (iOS.empty() && android.empty() && pair) {
        if (std::optional<ControlPairState> active = co_await pair->pairActive()) {
            // Opened as the start opens them: the pair runs already, so there is no boot to admit.
            for (const ControlPairMember& member : active->members()) {
                co_await leases_.open(client, member.device.id, true, std::nullopt, context);
            }
            ControlPairTargets targets{active->iOS.device.id, active->android.device.id};
            pairs_.set(client, targets);
            co_return targets;
        }
    }
    throw ControlError::notGranted(
        "device_pair_call needs exactly one open iOS device and one open Android device. Call "
        "device_pair_start, or device_open one of each.");
}

boost::asio::awaitable<ControlReply> ControlPairCalls::call(ControlClientID client, const ControlArgs& args,
                                                            ControlMeter& meter, CallContext context) {
    using namespace boost::asio::experimental::awaitable_operators;
    std::string method = args.string("method");
    if (!ControlTools::names().contains(method)) {
        throw ControlInvalid(ControlInvalid::Kind::unknownMethod, controlEcho(method) + " is not a tool.");
    }
    if (controlPairCallDetail::refused().contains(method)) {
        throw ControlInvalid(method + " can't run on a pair. Call it on one device.");
    }
    ControlPairTargets targets = co_await findTargets(client, context);
    JSONObject params = controlPairCallDetail::objectArgument(args, "params");
    if (controlPairCallDetail::settles().contains(method) && !params.contains("settle")) {
        params["settle"] = JSONValue(true);
    }
    auto sideArguments = [&](const char* key, const std::string& device) {
        JSONObject side = params;
        for (auto& [name, value] : controlPairCallDetail::objectArgument(args, key)) {
            side[name] = value;
        }
        side["deviceId"] = JSONValue(device);
        return JSONValue(std::move(side));
    };
    JSONValue iOSArguments = sideArguments("ios", targets.iOS);
    JSONValue androidArguments = sideArguments("android", targets.android);

    // Each member call has a meter of its own, so that one device's restarted tree read is not
    // taken for the other's; the pair call's meter then holds what both spent.
    ControlMeter iOSMeter;
    ControlMeter androidMeter;
    auto [iOS, android] =
        co_await (controlPairCallDetail::memberCall(tasks_.hold(), calls_, client, method,
                                                    std::move(iOSArguments), iOSMeter, context) &&
                  controlPairCallDetail::memberCall(tasks_.hold(), calls_, client, method,
                                                    std::move(androidArguments), androidMeter, context));

    for (const ControlMeter* member : {&iOSMeter, &androidMeter}) {
        meter.addQueued(member->queued());
        meter.addDevice(member->device());
        meter.addRecoveries(member->recoveries());
    }

    std::string binary;
    bool ok = true;
    auto result = [&](const controlPairCallDetail::MemberResult& member, const std::string& device,
                      const char* side) {
        JSONObject entry{{"deviceId", JSONValue(device)}};
        std::exception_ptr error = member.error;
        // The joined pictures are one reply, which waits whole for its client: bounded as a batch's
        // are, counted in the order they join; the member whose part would pass the bound is answered
        // with the error instead (what it did on its device stays done).
        if (member.reply &&
            member.reply->binary.size() > ControlReply::maxJoinedBinaryBytes - binary.size()) {
            error = std::make_exception_ptr(
                ControlInvalid("A pair call's binary parts may hold " +
                               std::to_string(ControlReply::maxJoinedBinaryBytes >> 20) +
                               " MiB at most; the " + side + " call (" + method +
                               ") would pass that. Ask for fewer or smaller pictures in one pair call."));
        }
        if (!error) {
            entry["result"] = member.reply->json;
            if (!member.reply->binary.empty()) {
                entry["binary"] =
                    JSONValue(JSONObject{{"offset", JSONValue(std::int64_t(binary.size()))},
                                         {"length", JSONValue(std::int64_t(member.reply->binary.size()))}});
                binary += member.reply->binary;
            }
        } else {
            entry["error"] = controlErrorJSON(error);
            ok = false;
        }
        return JSONValue(std::move(entry));
    };
    JSONObject reply{{"method", JSONValue(method)}};
    reply["ios"] = result(iOS, targets.iOS, "iOS");
    reply["android"] = result(android, targets.android, "Android");
    reply["ok"] = JSONValue(ok);
    co_return ControlReply{JSONValue(std::move(reply)), std::move(binary)};
}

} // namespace obrisk
