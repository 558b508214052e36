#include "DeviceControl/Core/ControlCore.h"

#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlHost.h"
#include "DeviceControl/Protocol/ControlMeter.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace obrisk {

namespace {

// Methods that never take the caller's device_select choice as their device.
constexpr std::array<std::string_view, 10> noDefaultDevice{
    "hello",         "control_replace", "device_list",       "device_lease",     "device_batch",
    "device_select", "perfprobe_fleet", "device_pair_start", "device_pair_stop", "device_pair_call"};

constexpr std::array<std::string_view, 7> stateChangingMethods{
    "device_open",  "device_lease",      "device_boot",     "device_shutdown",
    "device_erase", "device_pair_start", "device_pair_stop"};

// Performance actions that change a device.
constexpr std::array<std::string_view, 7> changingPerformanceActions{
    "apply",         "guest-reconcile", "guest-restore", "clone-repair",
    "clone-restore", "clone-finalize",  "apply-live"};

constexpr std::array<std::string_view, 21> performanceActions{
    "status",       "measure",       "storage",           "preflight",     "verify",
    "preview",      "apply",         "measure-processes", "guest-memory",  "guest-cpu",
    "guest-health", "guest-watch",   "guest-reconcile",   "guest-restore", "clone-preview",
    "clone-repair", "clone-restore", "clone-finalize",    "set-list",      "preview-live",
    "apply-live"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::string> performanceAction(const std::optional<JSONValue>& params) {
    if (!params) {
        return std::nullopt;
    }
    const JSONValue* action = (*params)["action"];
    const std::string* text = action ? action->asString() : nullptr;
    if (!text || !among(performanceActions, *text)) {
        return std::nullopt;
    }
    return *text;
}

bool isStateChanging(std::string_view method, const std::optional<JSONValue>& params) {
    if (among(stateChangingMethods, method)) {
        return true;
    }
    if (method != "perfprobe") {
        return false;
    }
    auto action = performanceAction(params);
    return action && among(changingPerformanceActions, *action);
}

double secondsBetween(Clock::TimePoint start, Clock::TimePoint end) {
    return std::chrono::duration<double>(end - start).count();
}

ControlReply jsonReply(JSONValue json) {
    return ControlReply{std::move(json), {}};
}

} // namespace

std::shared_ptr<ControlCore> ControlCore::create(const Executor& executor, std::shared_ptr<ControlHost> host,
                                                 std::shared_ptr<ControlGrants> grants, Clock& clock,
                                                 ControlCoreSettings settings) {
    return std::make_shared<ControlCore>(Token{}, executor, std::move(host), std::move(grants), clock,
                                         std::move(settings));
}

ControlCore::ControlCore(Token, const Executor& executor, std::shared_ptr<ControlHost> host,
                         std::shared_ptr<ControlGrants> grants, Clock& clock, ControlCoreSettings settings)
    : Actor(executor), host_(std::move(host)), grants_(std::move(grants)), clock_(clock),
      drainPatience_(settings.drainPatience), sessions_(std::move(settings.sessions)),
      pool_(settings.poolPolicy), linger_(settings.linger), buildPolicy_(std::move(settings.buildPolicy)),
      projectFolderAdded_(std::move(settings.projectFolderAdded)) { }

ControlCore::~ControlCore() {
    // Linger timers hold the core weakly; the linger state stops them as it goes.
    if (leaseActivityUpdates_) {
        leaseActivityUpdates_->finish();
    }
}

// Clients

boost::asio::awaitable<ControlClientID> ControlCore::addClient(std::optional<ControlPeer> peer) {
    auto body = [](ControlCore* self,
                   std::optional<ControlPeer> peer) -> boost::asio::awaitable<ControlClientID> {
        ControlClientID id = self->nextClient_++;
        self->clients_[id] = Client{"An agent", std::move(peer)};
        co_return id;
    };
    return run(body(this, std::move(peer)));
}

boost::asio::awaitable<void> ControlCore::removeClient(ControlClientID client) {
    auto body = [](ControlCore* self, ControlClientID client) -> boost::asio::awaitable<void> {
        std::vector<std::string> held;
        for (const auto& [device, holder] : self->holders_) {
            if (auto* h = std::get_if<Held>(&holder); h && h->client == client) {
                held.push_back(device);
            }
        }
        for (const auto& device : held) {
            try {
                co_await self->close(client, device, false);
            } catch (...) {
                // A device that could not be let go of stays retained under this client.
            }
        }
        self->clients_.erase(client);
        self->selectedDevices_.erase(client);
        self->pairs_.forget(client);
        self->pool_.dropRequestsOf(std::to_string(client));
    };
    return run(body(this, client));
}

boost::asio::awaitable<bool> ControlCore::hasClients() {
    auto body = [](ControlCore* self) -> boost::asio::awaitable<bool> { co_return !self->clients_.empty(); };
    return run(body(this));
}

boost::asio::awaitable<std::vector<std::string>> ControlCore::heldDeviceIDs() {
    auto body = [](ControlCore* self) -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> ids;
        for (const auto& [device, holder] : self->holders_) {
            ids.push_back(device);
        }
        co_return ids;
    };
    return run(body(this));
}

boost::asio::awaitable<std::string> ControlCore::clientLabel(ControlClientID client) {
    auto body = [](ControlCore* self, ControlClientID client) -> boost::asio::awaitable<std::string> {
        co_return self->labelOf(client);
    };
    return run(body(this, client));
}

std::string quotedClientName(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') {
            quoted.push_back('\\');
        }
        quoted.push_back(c);
    }
    return quoted + "\"";
}

std::string ControlCore::labelOf(ControlClientID client) const {
    auto found = clients_.find(client);
    if (found == clients_.end()) {
        return "An agent";
    }
    const Client& known = found->second;
    if (!known.peer) {
        return known.name;
    }
    // A name the agent chose is quoted, so it cannot pass itself off as the process beside it.
    std::string label = known.named ? quotedClientName(known.name) : known.name;
    label += " (pid " + std::to_string(known.peer->pid);
    if (!known.peer->executable.empty()) {
        label += ", " + known.peer->executable;
    }
    return label + ")";
}

// Settings and observers

boost::asio::awaitable<void> ControlCore::setCallObserver(ControlCallObserver observer) {
    auto body = [](ControlCore* self, ControlCallObserver observer) -> boost::asio::awaitable<void> {
        self->onCall_ = std::move(observer);
        co_return;
    };
    return run(body(this, std::move(observer)));
}

boost::asio::awaitable<void> ControlCore::setRetainedObserver(RetainedObserver observer) {
    auto body = [](ControlCore* self, RetainedObserver observer) -> boost::asio::awaitable<void> {
        self->onRetained_ = std::move(observer);
        co_return;
    };
    return run(body(this, std::move(observer)));
}

boost::asio::awaitable<void> ControlCore::setBuildPolicy(ControlBuildPolicy policy) {
    auto body = [](ControlCore* self, ControlBuildPolicy policy) -> boost::asio::awaitable<void> {
        self->buildPolicy_ = std::move(policy);
        co_return;
    };
    return run(body(this, std::move(policy)));
}

boost::asio::awaitable<void> ControlCore::setLinger(Clock::Duration linger) {
    auto body = [](ControlCore* self, Clock::Duration linger) -> boost::asio::awaitable<void> {
        self->linger_.setDuration(linger);
        co_return;
    };
    return run(body(this, linger));
}

boost::asio::awaitable<void> ControlCore::setLingerResumeProbe(ResumeProbe probe) {
    auto body = [](ControlCore* self, ResumeProbe probe) -> boost::asio::awaitable<void> {
        self->linger_.setResumeProbe(std::move(probe));
        co_return;
    };
    return run(body(this, std::move(probe)));
}

boost::asio::awaitable<std::optional<ControlCore::HolderCase>> ControlCore::holderCase(std::string device) {
    auto body = [](ControlCore* self,
                   std::string device) -> boost::asio::awaitable<std::optional<HolderCase>> {
        auto found = self->holders_.find(device);
        if (found == self->holders_.end()) {
            co_return std::nullopt;
        }
        co_return static_cast<HolderCase>(found->second.index());
    };
    return run(body(this, std::move(device)));
}

// Holders and the waits on them

void ControlCore::setHolder(const std::string& device, Holder holder) {
    holders_.insert_or_assign(device, std::move(holder));
    holdersChanged();
}

void ControlCore::removeHolder(const std::string& device) {
    holders_.erase(device);
    holdersChanged();
}

void ControlCore::holdersChanged() {
    publishLeaseActivity();
    auto waiters = std::move(holderChanges_);
    holderChanges_.clear();
    for (auto& waiter : waiters) {
        waiter.settle();
    }
}

boost::asio::awaitable<void> ControlCore::waitForHolderChange() {
    OneShot<> changed;
    holderChanges_.push_back(changed);
    co_await changed.value();
}

boost::asio::awaitable<void> ControlCore::waitForTransitions() {
    while (transitions_ > 0) {
        OneShot<> changed;
        transitionChanges_.push_back(changed);
        co_await changed.value();
    }
}

// Calls

boost::asio::awaitable<ControlReply> ControlCore::handle(ControlClientID client, std::string method,
                                                         std::optional<JSONValue> params, ControlMeter& meter,
                                                         CallContext context) {
    return run(handleOnStrand(client, std::move(method), std::move(params), meter, std::move(context)));
}

boost::asio::awaitable<ControlReply> ControlCore::handleOnStrand(ControlClientID client, std::string method,
                                                                 std::optional<JSONValue> params,
                                                                 ControlMeter& meter, CallContext context) {
    bool changing = isStateChanging(method, params);
    if (changing) {
        if (disconnectingAll_) {
            throw ControlError::unavailable("Device connections are being disconnected.");
        }
        ++transitions_;
    }
    struct TransitionEnd {
        ControlCore* core;
        bool counted;
        ~TransitionEnd() {
            if (!counted || --core->transitions_ > 0) {
                return;
            }
            auto waiters = std::move(core->transitionChanges_);
            core->transitionChanges_.clear();
            for (auto& waiter : waiters) {
                waiter.settle();
            }
        }
    } transitionEnd{this, changing};

    ControlCallEvent event;
    auto start = clock_.now();
    if (onCall_) {
        event.id = newControlUUID();
        event.started = clock_.wallNow();
        event.tool = method;
        const JSONValue* given = params ? (*params)["deviceId"] : nullptr;
        if (given && given->asString()) {
            event.device = *given->asString();
        } else if (!among(noDefaultDevice, method)) {
            if (auto selected = selectedDevices_.find(client); selected != selectedDevices_.end()) {
                event.device = selected->second;
            }
        }
        event.leaseID = activeLease(client, event.device);
        onCall_(event);
    }

    std::exception_ptr failure;
    try {
        ControlReply reply = co_await route(client, method, std::move(params), meter, context);
        if (onCall_ && !event.id.empty()) {
            event.duration = secondsBetween(start, clock_.now());
            onCall_(event);
        }
        co_return reply;
    } catch (...) {
        failure = std::current_exception();
    }
    if (onCall_ && !event.id.empty()) {
        JSONValue errorObject = controlErrorJSON(failure);
        const JSONValue* data = errorObject["data"];
        const JSONValue* kind = data ? (*data)["kind"] : nullptr;
        event.duration = secondsBetween(start, clock_.now());
        event.error = kind && kind->asString() ? *kind->asString() : std::string("failed");
        onCall_(event);
    }
    std::rethrow_exception(failure);
}

boost::asio::awaitable<ControlReply> ControlCore::route(ControlClientID client, std::string method,
                                                        std::optional<JSONValue> params, ControlMeter& meter,
                                                        CallContext context) {
    ControlArgs args(std::move(params));
    JSONObject values = args.values();

    if (method == "perfprobe") {
        const JSONValue* actionValue = args.given("action");
        std::optional<std::string> action;
        if (actionValue && actionValue->asString() && among(performanceActions, *actionValue->asString())) {
            action = *actionValue->asString();
        }
        const JSONValue* reconcile = args.given("reconcile");
        bool needsOwnDevice =
            (reconcile && reconcile->asBool() == true) ||
            (action && among(std::array<std::string_view, 7>{"guest-watch", "guest-reconcile",
                                                             "guest-restore", "clone-preview", "clone-repair",
                                                             "clone-restore", "clone-finalize"},
                             *action)) ||
            (args.given("setPath") && action != "set-list");
        if (needsOwnDevice) {
            args.string("deviceId");
        }
        bool applyDefault = action != "set-list";
        if (applyDefault && !values.contains("deviceId")) {
            if (auto selected = selectedDevices_.find(client); selected != selectedDevices_.end()) {
                values["deviceId"] = JSONValue(selected->second);
            }
        }
    } else if (!values.contains("deviceId") && !among(noDefaultDevice, method)) {
        if (auto selected = selectedDevices_.find(client); selected != selectedDevices_.end()) {
            values["deviceId"] = JSONValue(selected->second);
        }
    }
    args = ControlArgs(std::move(values));

    if (method == "hello") {
        storeHelloName(client, args);
        co_return helloReply();
    }
    if (method == "control_replace") {
        co_return replaceReply(client);
    }
    if (method == "device_select") {
        co_return co_await selectDevice(client, args);
    }
    if (method == "device_info") {
        co_return co_await deviceInfo(client, args, meter, context);
    }
    if (method == "device_forget") {
        co_return jsonReply(co_await forgetDevice(client, args));
    }
    if (method == "device_list") {
        co_return jsonReply(co_await list(client));
    }
    if (method == "device_capabilities") {
        co_return jsonReply(co_await capabilities(client, args));
    }
    if (method == "device_boot" || method == "device_shutdown" || method == "device_erase") {
        co_return co_await lifecycle(client, method, args, context);
    }
    if (method == "perfprobe") {
        co_return co_await performance(client, args, context);
    }
    if (method == "perfprobe_fleet") {
        co_return co_await performanceFleet(args);
    }
    if (method == "device_lease") {
        co_return jsonReply(co_await leaseFromPool(client, args, context));
    }
    if (method == "device_release") {
        std::string device = args.string("deviceId");
        co_return jsonReply(co_await close(client, device, false));
    }
    if (method == "device_open") {
        std::string device = args.string("deviceId");
        auto owner = args.optionalString("owner");
        co_return jsonReply(co_await open(client, device, false, std::move(owner), context));
    }
    if (method == "device_close") {
        std::string device = args.string("deviceId");
        bool linger = args.boolean("linger", false);
        co_return jsonReply(co_await close(client, device, linger));
    }
    if (method == "device_batch") {
        co_return co_await batch(client, args, meter, context);
    }
    if (method == "device_pair_start") {
        co_return jsonReply(co_await pairStart(client, context));
    }
    if (method == "device_pair_stop") {
        co_return jsonReply(co_await pairStop(client, context));
    }
    if (method == "device_pair_call") {
        co_return co_await pairCall(client, args, meter, context);
    }
    if (ControlTools::names().contains(method)) {
        std::string device = args.string("deviceId");
        auto target = session(client, device);
        if (method == "device_build_run") {
            co_await checkProject(client, device, args, context);
        }
        co_return co_await target->call(method, args, meter, context);
    }
    throw ControlInvalid(ControlInvalid::Kind::unknownMethod, method + " is not a tool.");
}

std::shared_ptr<ControlSessionInterface> ControlCore::session(ControlClientID client,
                                                              const std::string& device) const {
    auto found = holders_.find(device);
    if (found == holders_.end() || std::holds_alternative<Lingering>(found->second)) {
        throw ControlError::notGranted(device + " isn't open. Call device_open first.");
    }
    const Holder& holder = found->second;
    if (auto* retained = std::get_if<Retained>(&holder)) {
        throw ControlError::busy(retained->message);
    }
    ControlClientID owner = 0;
    if (auto* h = std::get_if<Held>(&holder)) {
        if (h->client == client) {
            return h->session;
        }
        owner = h->client;
    } else if (auto* opening = std::get_if<Opening>(&holder)) {
        owner = opening->client;
    } else if (auto* closing = std::get_if<Closing>(&holder)) {
        owner = closing->client;
    }
    if (owner == client) {
        throw ControlError::unavailable(device + " is still opening or closing.");
    }
    throw ControlError::busy("Another agent holds " + device + ".");
}

boost::asio::awaitable<ControlDevice> ControlCore::lookup(std::string device) {
    auto devices = co_await host_->devices();
    for (auto& candidate : devices) {
        if (candidate.id == device) {
            co_return std::move(candidate);
        }
    }
    throw ControlError::notFound("No device " + device + ". device_list shows what's here.");
}

boost::asio::awaitable<void> ControlCore::checkProject(ControlClientID client, const std::string& device,
                                                       const ControlArgs& args, CallContext context) {
    // Without a project the installed app is only launched: nothing runs on this computer.
    const JSONValue* given = args.given("project");
    if (!given || !given->asString()) {
        co_return;
    }
    const std::string project = *given->asString();
    if (projectFolderAdded_ && projectFolderAdded_(project)) {
        co_return;
    }
    ControlDevice record = co_await lookup(device);
    co_await grants_->authorizeProject(std::move(record), labelOf(client), project, std::move(context));
}

boost::asio::awaitable<ControlReply> ControlCore::selectDevice(ControlClientID client,
                                                               const ControlArgs& args) {
    std::string device = args.string("deviceId");
    co_await lookup(device);
    selectedDevices_[client] = device;
    co_return jsonReply(JSONValue(JSONObject{{"deviceId", JSONValue(device)}}));
}

boost::asio::awaitable<ControlReply> ControlCore::deviceInfo(ControlClientID client, const ControlArgs& args,
                                                             ControlMeter& meter, CallContext context) {
    std::string device = args.string("deviceId");
    auto target = session(client, device);
    ControlDevice record = co_await lookup(device);
    co_return co_await target->info(std::move(record), meter, args, context);
}

} // namespace obrisk
