#include "DeviceControl/Core/ControlCore.h"

#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Core/ControlDeviceLookup.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlHost.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceControl/Session/ControlUtilityRequest.h"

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
      buildPolicy_(std::move(settings.buildPolicy)),
      projectFolderAdded_(std::move(settings.projectFolderAdded)),
      tasks_(*this, [this] { return std::weak_ptr<const void>(weak_from_this()); }), holders_(clients_),
      pool_(settings.poolPolicy, *host_, holders_, tasks_, clock),
      leases_(*host_, *grants_, clients_, holders_, transitions_, pool_, tasks_, clock,
              settings.drainPatience, settings.linger, std::move(settings.sessions)),
      poolLeases_(*host_, *grants_, clients_, holders_, transitions_, pool_, leases_, clock),
      pairs_(*host_, *grants_, clients_, holders_, transitions_, pool_, leases_, *this, tasks_),
      lifecycle_(*host_, *grants_, clients_, holders_, transitions_, pool_, leases_),
      performance_(*host_, *grants_, clients_, holders_, transitions_, leases_) { }

// The lease activity stream ends with the holders; linger timers end with the leases.
ControlCore::~ControlCore() = default;

// Clients

boost::asio::awaitable<ControlClientID> ControlCore::addClient(std::optional<ControlPeer> peer) {
    auto body = [](ControlCore* self,
                   std::optional<ControlPeer> peer) -> boost::asio::awaitable<ControlClientID> {
        co_return self->clients_.add(std::move(peer));
    };
    return run(body(this, std::move(peer)));
}

boost::asio::awaitable<void> ControlCore::removeClient(ControlClientID client) {
    auto body = [](ControlCore* self, ControlClientID client) -> boost::asio::awaitable<void> {
        co_await self->leases_.closeAllOf(client);
        self->clients_.remove(client);
        self->pairs_.forget(client);
        self->pool_.admission().dropRequestsOf(std::to_string(client));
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
        for (const auto& [device, holder] : self->holders_.all()) {
            ids.push_back(device);
        }
        co_return ids;
    };
    return run(body(this));
}

boost::asio::awaitable<std::string> ControlCore::clientLabel(ControlClientID client) {
    auto body = [](ControlCore* self, ControlClientID client) -> boost::asio::awaitable<std::string> {
        co_return self->clients_.label(client);
    };
    return run(body(this, client));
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
        self->leases_.setRetainedObserver(std::move(observer));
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
        self->leases_.linger().setDuration(linger);
        co_return;
    };
    return run(body(this, linger));
}

boost::asio::awaitable<void> ControlCore::setLingerResumeProbe(ResumeProbe probe) {
    auto body = [](ControlCore* self, ResumeProbe probe) -> boost::asio::awaitable<void> {
        self->leases_.linger().setResumeProbe(std::move(probe));
        co_return;
    };
    return run(body(this, std::move(probe)));
}

boost::asio::awaitable<std::optional<ControlCore::HolderCase>> ControlCore::holderCase(std::string device) {
    auto body = [](ControlCore* self,
                   std::string device) -> boost::asio::awaitable<std::optional<HolderCase>> {
        co_return self->holders_.caseOf(device);
    };
    return run(body(this, std::move(device)));
}

// Lease activity

boost::asio::awaitable<ControlLeaseActivityStream> ControlCore::observeLeaseActivity() {
    auto body = [](ControlCore* self) -> boost::asio::awaitable<ControlLeaseActivityStream> {
        co_return self->holders_.observe();
    };
    return run(body(this));
}

boost::asio::awaitable<std::optional<std::string>> ControlCore::activeLeaseID(ControlClientID client,
                                                                              std::string device) {
    auto body = [](ControlCore* self, ControlClientID client,
                   std::string device) -> boost::asio::awaitable<std::optional<std::string>> {
        co_return self->holders_.activeLease(client, device);
    };
    return run(body(this, client, std::move(device)));
}

boost::asio::awaitable<bool> ControlCore::takeControlBack(std::string device, std::string leaseID) {
    return run(leases_.takeBack(std::move(device), std::move(leaseID)));
}

boost::asio::awaitable<void> ControlCore::releaseLingering() {
    return run(leases_.endAllLingering());
}

boost::asio::awaitable<std::optional<std::vector<std::string>>> ControlCore::beginDisconnectAll() {
    return run(leases_.disconnectAll());
}

boost::asio::awaitable<void> ControlCore::finishDisconnectAll() {
    return run(leases_.finishDisconnectAll());
}

// The device pool

boost::asio::awaitable<JSONValue> ControlCore::poolMaintenance() {
    return run(pool_.maintain());
}

boost::asio::awaitable<JSONValue> ControlCore::poolState() {
    return run(pool_.state());
}

boost::asio::awaitable<void> ControlCore::configurePool(std::uint64_t reserveBytes,
                                                        std::optional<Clock::Duration> idleTimeout) {
    auto body = [](ControlCore* self, DevicePoolPolicy policy) -> boost::asio::awaitable<void> {
        self->pool_.admission().configure(policy);
        co_return;
    };
    return run(body(this, DevicePoolPolicy{reserveBytes, idleTimeout}));
}

boost::asio::awaitable<bool> ControlCore::hasPoolCleanupWork() {
    auto body = [](ControlCore* self) -> boost::asio::awaitable<bool> {
        const ControlPoolAdmission& pool = self->pool_.admission();
        co_return pool.policy().idleTimeout.has_value() && !pool.booted().empty();
    };
    return run(body(this));
}

boost::asio::awaitable<bool> ControlCore::isPoolAdmitting() {
    auto body = [](ControlCore* self) -> boost::asio::awaitable<bool> {
        co_return self->pool_.admission().isAdmitting();
    };
    return run(body(this));
}

boost::asio::awaitable<void> ControlCore::queuePoolRequest(DevicePoolRequest request) {
    auto body = [](ControlCore* self, DevicePoolRequest request) -> boost::asio::awaitable<void> {
        self->pool_.admission().queue(std::move(request));
        co_return;
    };
    return run(body(this, std::move(request)));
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
    auto transition = transitions_.enter(isStateChanging(method, params));

    ControlCallEvent event;
    auto start = clock_.now();
    if (onCall_) {
        event.id = newControlUUID();
        event.started = clock_.wallNow();
        // The agent's own names, as the call history keeps them.
        event.tool = controlEcho(method);
        const JSONValue* given = params ? (*params)["deviceId"] : nullptr;
        if (given && given->asString()) {
            event.device = controlEcho(*given->asString());
        } else if (!among(noDefaultDevice, method)) {
            if (const std::string* selected = clients_.selected(client)) {
                event.device = *selected;
            }
        }
        event.leaseID = holders_.activeLease(client, event.device);
        onCall_(event);
    }

    // A picture call's size is noted for the next one like it, which the connection counts by it.
    std::optional<std::string> sizeKey =
        ControlReplySizes::keyOf(client, method, params ? &*params : nullptr);

    std::exception_ptr failure;
    try {
        ControlReply reply = co_await route(client, method, std::move(params), meter, context);
        if (sizeKey) {
            replySizes_.note(*sizeKey, reply);
        }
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
            if (const std::string* selected = clients_.selected(client)) {
                values["deviceId"] = JSONValue(*selected);
            }
        }
    } else if (!values.contains("deviceId") && !among(noDefaultDevice, method)) {
        if (const std::string* selected = clients_.selected(client)) {
            values["deviceId"] = JSONValue(*selected);
        }
    }
    args = ControlArgs(std::move(values));

    if (method == "hello") {
        if (auto given = args.optionalString("client")) {
            clients_.name(client, *given);
        }
        co_return helloReply();
    }
    if (method == "control_replace") {
        co_return replaceReply(client);
    }
    if (method == "device_select") {
        co_return co_await selectDevice(client, args, context);
    }
    if (method == "device_info") {
        co_return co_await deviceInfo(client, args, meter, context);
    }
    if (method == "device_forget") {
        co_return jsonReply(co_await lifecycle_.forget(client, args, context));
    }
    if (method == "device_list") {
        co_return jsonReply(co_await list(client, context));
    }
    if (method == "device_capabilities") {
        co_return jsonReply(co_await capabilities(client, args, context));
    }
    if (method == "device_boot" || method == "device_shutdown" || method == "device_erase") {
        co_return co_await lifecycle_.change(client, method, args, context);
    }
    if (method == "perfprobe") {
        co_return co_await performance_.call(client, args, context);
    }
    if (method == "perfprobe_fleet") {
        co_return co_await performance_.fleet(args, context);
    }
    if (method == "device_lease") {
        co_return jsonReply(co_await poolLeases_.lease(client, args, context));
    }
    if (method == "device_release") {
        std::string device = args.string("deviceId");
        co_return jsonReply(co_await leases_.close(client, device, false));
    }
    if (method == "device_open") {
        std::string device = args.string("deviceId");
        auto owner = args.optionalString("owner");
        co_return jsonReply(co_await leases_.open(client, device, false, std::move(owner), context));
    }
    if (method == "device_close") {
        std::string device = args.string("deviceId");
        bool linger = args.boolean("linger", false);
        co_return jsonReply(co_await leases_.close(client, device, linger));
    }
    if (method == "device_batch") {
        co_return co_await batch(client, args, meter, context);
    }
    if (method == "device_pair_start") {
        co_return jsonReply(co_await pairs_.start(client, context));
    }
    if (method == "device_pair_stop") {
        co_return jsonReply(co_await pairs_.stop(client, context));
    }
    if (method == "device_pair_call") {
        co_return co_await pairs_.call(client, args, meter, context);
    }
    if (ControlTools::names().contains(method)) {
        std::string device = args.string("deviceId");
        auto target = holders_.session(client, device);
        if (method == "device_build_run") {
            // Its arguments are checked before anyone is asked about the project, as every
            // tool's are before its device is reached.
            ControlUtilityRequest::validate(method, args);
            co_await checkProject(client, device, args, context);
        }
        // Each waits with an alert in front of the person: an agent keeps only a few of them waiting.
        std::optional<ControlClients::HelpRequest> help;
        if (method == "device_request_person") {
            help.emplace(clients_.askForHelp(client));
        }
        co_return co_await target->call(method, args, meter, context);
    }
    throw ControlInvalid(ControlInvalid::Kind::unknownMethod, controlEcho(method) + " is not a tool.");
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
    ControlDevice record = co_await lookupControlDevice(*host_, device, context);
    co_await grants_->authorizeProject(std::move(record), clients_.label(client), project,
                                       std::move(context));
}

boost::asio::awaitable<ControlReply> ControlCore::selectDevice(ControlClientID client,
                                                               const ControlArgs& args, CallContext context) {
    std::string device = args.string("deviceId");
    co_await lookupControlDevice(*host_, device, std::move(context));
    clients_.select(client, device);
    co_return jsonReply(JSONValue(JSONObject{{"deviceId", JSONValue(device)}}));
}

boost::asio::awaitable<ControlReply> ControlCore::deviceInfo(ControlClientID client, const ControlArgs& args,
                                                             ControlMeter& meter, CallContext context) {
    std::string device = args.string("deviceId");
    auto target = holders_.session(client, device);
    ControlDevice record = co_await lookupControlDevice(*host_, device, context);
    co_return co_await target->info(std::move(record), meter, args, context);
}

} // namespace obrisk
