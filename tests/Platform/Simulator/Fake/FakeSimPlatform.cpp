#include "Platform/Simulator/Fake/FakeSimPlatform.h"

#include <algorithm>

namespace obrisk {

// ---- FakeSimDevice ----

FakeSimDevice& FakeSimDevice::setUDID(std::optional<SimUUID> udid) {
    std::lock_guard lock(mutex_);
    udid_ = udid;
    return *this;
}

FakeSimDevice& FakeSimDevice::setState(std::optional<std::int64_t> state) {
    std::lock_guard lock(mutex_);
    state_ = state;
    return *this;
}

FakeSimDevice& FakeSimDevice::setDataPath(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    dataPath_ = std::move(path);
    return *this;
}

FakeSimDevice& FakeSimDevice::setScreenScale(std::optional<double> scale) {
    std::lock_guard lock(mutex_);
    screenScale_ = scale;
    return *this;
}

FakeSimDevice& FakeSimDevice::setRuntimeVersion(std::optional<std::string> version) {
    std::lock_guard lock(mutex_);
    runtimeVersion_ = std::move(version);
    return *this;
}

FakeSimDevice& FakeSimDevice::setIO(std::shared_ptr<SimDeviceIO> io) {
    std::lock_guard lock(mutex_);
    io_ = std::move(io);
    return *this;
}

FakeSimDevice& FakeSimDevice::setLegacyHIDClient(std::shared_ptr<SimHIDClient> client) {
    std::lock_guard lock(mutex_);
    legacyClient_ = std::move(client);
    return *this;
}

FakeSimDevice& FakeSimDevice::method(SimDeviceMethod method, Handler handler) {
    std::lock_guard lock(mutex_);
    methods_[method] = std::move(handler);
    return *this;
}

FakeSimDevice& FakeSimDevice::returns(SimDeviceMethod method, SimValue result,
                                      std::optional<std::string> error) {
    return this->method(method,
                        [result = std::move(result), error = std::move(error)](const SimValue::List&) {
                            return SimCallResult{result, error};
                        });
}

FakeSimDevice& FakeSimDevice::removeMethod(SimDeviceMethod method) {
    std::lock_guard lock(mutex_);
    methods_.erase(method);
    return *this;
}

std::optional<SimUUID> FakeSimDevice::udid() const {
    std::lock_guard lock(mutex_);
    return udid_;
}

std::optional<std::int64_t> FakeSimDevice::state() const {
    std::unique_lock lock(mutex_);
    if (stateHeld_) {
        ++heldReads_;
        stateReleased_.wait(lock, [this] { return !stateHeld_; });
    }
    return state_;
}

FakeSimDevice& FakeSimDevice::holdStateReads(bool hold) {
    {
        std::lock_guard lock(mutex_);
        stateHeld_ = hold;
    }
    stateReleased_.notify_all();
    return *this;
}

std::size_t FakeSimDevice::heldStateReads() const {
    std::lock_guard lock(mutex_);
    return heldReads_;
}

std::optional<std::string> FakeSimDevice::dataPath() const {
    std::lock_guard lock(mutex_);
    return dataPath_;
}

std::optional<double> FakeSimDevice::screenScale() const {
    std::lock_guard lock(mutex_);
    return screenScale_;
}

std::optional<std::string> FakeSimDevice::runtimeVersion() const {
    std::lock_guard lock(mutex_);
    return runtimeVersion_;
}

std::shared_ptr<SimDeviceIO> FakeSimDevice::io() const {
    std::lock_guard lock(mutex_);
    return io_;
}

std::shared_ptr<SimHIDClient> FakeSimDevice::legacyHIDClient() {
    std::lock_guard lock(mutex_);
    return legacyClient_;
}

bool FakeSimDevice::offers(SimDeviceMethod method) const {
    std::lock_guard lock(mutex_);
    return methods_.contains(method);
}

SimCallResult FakeSimDevice::invoke(SimDeviceMethod method, SimValue::List arguments) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(method, arguments);
        auto found = methods_.find(method);
        if (found == methods_.end()) {
            return {};
        }
        handler = found->second;
    }
    return handler(arguments);
}

SimCallResult FakeSimDevice::lookup(const std::string& service) {
    return invoke(SimDeviceMethod::lookup, {SimValue(service)});
}

SimCallResult FakeSimDevice::installedApps() {
    return invoke(SimDeviceMethod::installedApps, {});
}

SimCallResult FakeSimDevice::applicationProperties(const std::string& bundleID) {
    return invoke(SimDeviceMethod::applicationProperties, {SimValue(bundleID)});
}

SimCallResult FakeSimDevice::openURL(const std::string& url) {
    return invoke(SimDeviceMethod::openURL, {SimValue(url)});
}

SimCallResult FakeSimDevice::setLocation(double latitude, double longitude) {
    return invoke(SimDeviceMethod::setLocation, {SimValue(latitude), SimValue(longitude)});
}

SimCallResult FakeSimDevice::setInterfaceStyle(std::int64_t style) {
    return invoke(SimDeviceMethod::setInterfaceStyle, {SimValue(style)});
}

SimCallResult FakeSimDevice::setPrivacy(const std::string& service, const std::string& bundleID,
                                        bool granted) {
    return invoke(SimDeviceMethod::setPrivacy, {SimValue(service), SimValue(bundleID), SimValue(granted)});
}

SimCallResult FakeSimDevice::clearLocation() {
    return invoke(SimDeviceMethod::clearLocation, {});
}

SimCallResult FakeSimDevice::setDebugOption(const std::string& option, bool enabled) {
    return invoke(SimDeviceMethod::setDebugOption, {SimValue(option), SimValue(enabled)});
}

SimCallResult FakeSimDevice::accessibilitySnapshot(std::optional<std::int32_t> pid) {
    return invoke(SimDeviceMethod::accessibilitySnapshot,
                  pid ? SimValue::List{SimValue(std::int64_t{*pid})} : SimValue::List{});
}

SimCallResult FakeSimDevice::enableAccessibility() {
    return invoke(SimDeviceMethod::enableAccessibility, {});
}

std::vector<SimDeviceMethod> FakeSimDevice::calls() const {
    std::lock_guard lock(mutex_);
    std::vector<SimDeviceMethod> methods;
    for (const auto& call : calls_) {
        methods.push_back(call.first);
    }
    return methods;
}

std::vector<SimValue::List> FakeSimDevice::argumentsOf(SimDeviceMethod method) const {
    std::lock_guard lock(mutex_);
    std::vector<SimValue::List> found;
    for (const auto& call : calls_) {
        if (call.first == method) {
            found.push_back(call.second);
        }
    }
    return found;
}

int FakeSimDevice::callCount(SimDeviceMethod method) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(calls_.begin(), calls_.end(), [&](const auto& call) { return call.first == method; }));
}

// ---- FakeSimHIDClient ----

void FakeSimHIDClient::send(const SimInput& input) {
    std::lock_guard lock(mutex_);
    sent_.push_back(input);
}

std::vector<SimInput> FakeSimHIDClient::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

// ---- FakeSimSurface ----

FakeSimSurface::FakeSimSurface(std::uint32_t id, std::size_t width, std::size_t height,
                               std::size_t bytesPerRow, std::uint32_t pixelFormat)
    : id_(id), width_(width), height_(height), bytesPerRow_(bytesPerRow ? bytesPerRow : width * 4),
      format_(pixelFormat), pixels_(bytesPerRow_ * height, 0) { }

std::uint32_t FakeSimSurface::seed() const {
    std::uint32_t value = seed_.load();
    // A write during a copy lands between the reader's two seed reads.
    if (armed_.exchange(false)) {
        seed_.fetch_add(1);
    }
    return value;
}

bool FakeSimSurface::lockReadOnly() {
    if (!lockable_.load()) {
        return false;
    }
    ++locks_;
    ++locked_;
    int torn = tornCopies_.load();
    while (torn > 0 && !tornCopies_.compare_exchange_weak(torn, torn - 1)) { }
    if (torn > 0) {
        armed_.store(true);
    }
    return true;
}

void FakeSimSurface::unlockReadOnly() {
    --locked_;
}

void FakeSimSurface::setPixel(std::size_t x, std::size_t y, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                              std::uint8_t a) {
    std::uint8_t* pixel = pixels_.data() + y * bytesPerRow_ + x * 4;
    pixel[0] = b;
    pixel[1] = g;
    pixel[2] = r;
    pixel[3] = a;
    seed_.fetch_add(1);
}

void FakeSimSurface::fill(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
    for (std::size_t y = 0; y < height_; ++y) {
        for (std::size_t x = 0; x < width_; ++x) {
            std::uint8_t* pixel = pixels_.data() + y * bytesPerRow_ + x * 4;
            pixel[0] = b;
            pixel[1] = g;
            pixel[2] = r;
            pixel[3] = a;
        }
    }
    seed_.fetch_add(1);
}

void FakeSimSurface::writeDuringCopies(int copies) {
    tornCopies_.store(copies);
}

void FakeSimSurface::setLockable(bool lockable) {
    lockable_.store(lockable);
}

// ---- FakeMessageConnection ----

void FakeMessageConnection::setReplies(Barrier mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

void FakeMessageConnection::answerPending(bool isError) {
    std::vector<ReplyHandler> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pending_);
    }
    for (auto& reply : pending) {
        reply(isError);
    }
}

void FakeMessageConnection::fireEvent(Event event) {
    EventHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = events_;
    }
    if (handler) {
        handler(event);
    }
}

void FakeMessageConnection::setEventHandler(EventHandler handler) {
    std::lock_guard lock(mutex_);
    events_ = std::move(handler);
}

void FakeMessageConnection::activate() {
    std::lock_guard lock(mutex_);
    active_ = true;
}

void FakeMessageConnection::send(const SimInput& input) {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            return;
        }
        sent_.push_back(input);
    }
    changed_.notify_all();
}

void FakeMessageConnection::sendBarrier(ReplyHandler reply) {
    Barrier mode;
    {
        std::lock_guard lock(mutex_);
        ++barriers_;
        mode = cancelled_ ? Barrier::fail : mode_;
        if (mode == Barrier::silent) {
            pending_.push_back(std::move(reply));
            return;
        }
    }
    reply(mode == Barrier::fail);
}

void FakeMessageConnection::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        active_ = false;
    }
    // A cancelled connection answers what it still holds with an error, as the platform does.
    answerPending(true);
}

std::vector<SimInput> FakeMessageConnection::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

int FakeMessageConnection::barrierCount() const {
    std::lock_guard lock(mutex_);
    return barriers_;
}

bool FakeMessageConnection::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

bool FakeMessageConnection::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool FakeMessageConnection::waitForSent(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return sent_.size() >= count; });
}

// ---- FakeSimPlatform ----

FakeSimPlatform::FakeSimPlatform() = default;

void FakeSimPlatform::setEnvironment(std::string name, std::string value) {
    std::lock_guard lock(mutex_);
    environment_[std::move(name)] = std::move(value);
}

void FakeSimPlatform::setLink(std::string path, std::string destination) {
    std::lock_guard lock(mutex_);
    links_[std::move(path)] = std::move(destination);
}

void FakeSimPlatform::addFile(std::string path) {
    std::lock_guard lock(mutex_);
    files_.insert(std::move(path));
}

void FakeSimPlatform::setLoadable(std::string path, bool loads) {
    std::lock_guard lock(mutex_);
    loadable_[std::move(path)] = loads;
}

int FakeSimPlatform::loadCount(std::string_view path) const {
    std::lock_guard lock(mutex_);
    auto found = loads_.find(path);
    return found == loads_.end() ? 0 : found->second;
}

void FakeSimPlatform::setService(std::optional<SimServiceStart> start) {
    std::lock_guard lock(mutex_);
    service_ = std::move(start);
}

std::vector<std::string> FakeSimPlatform::serviceRequests() const {
    std::lock_guard lock(mutex_);
    return serviceRequests_;
}

void FakeSimPlatform::setDirectInputRoute(bool present) {
    std::lock_guard lock(mutex_);
    directRoute_ = present;
}

void FakeSimPlatform::setConnection(std::uint32_t port, std::shared_ptr<SimMessageConnection> connection) {
    std::lock_guard lock(mutex_);
    connections_[port] = std::move(connection);
}

void FakeSimPlatform::setLegacyInputRoute(bool present) {
    std::lock_guard lock(mutex_);
    legacyRoute_ = present;
}

void FakeSimPlatform::setPortSendResult(int code) {
    std::lock_guard lock(mutex_);
    portResult_ = code;
}

void FakeSimPlatform::setPortErrorText(int code, std::string text) {
    std::lock_guard lock(mutex_);
    portTexts_[code] = std::move(text);
}

std::vector<std::vector<std::uint8_t>> FakeSimPlatform::portMessages() const {
    std::lock_guard lock(mutex_);
    return portMessages_;
}

std::vector<std::chrono::milliseconds> FakeSimPlatform::portTimeouts() const {
    std::lock_guard lock(mutex_);
    return portTimeouts_;
}

int FakeSimPlatform::connectionRequests() const {
    std::lock_guard lock(mutex_);
    return connectionRequests_;
}

std::optional<std::string> FakeSimPlatform::environment(std::string_view name) const {
    std::lock_guard lock(mutex_);
    if (auto found = environment_.find(name); found != environment_.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::optional<std::string> FakeSimPlatform::readLink(const std::string& path) const {
    std::lock_guard lock(mutex_);
    if (auto found = links_.find(path); found != links_.end()) {
        return found->second;
    }
    return std::nullopt;
}

bool FakeSimPlatform::isFile(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return files_.contains(path);
}

bool FakeSimPlatform::loadLibrary(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++loads_[path];
    auto found = loadable_.find(path);
    if (found != loadable_.end()) {
        return found->second;
    }
    return files_.contains(path);
}

std::optional<SimServiceStart> FakeSimPlatform::serviceContext(const std::string& developerDir) {
    std::lock_guard lock(mutex_);
    serviceRequests_.push_back(developerDir);
    return service_;
}

bool FakeSimPlatform::hasDirectInputRoute() const {
    std::lock_guard lock(mutex_);
    return directRoute_;
}

std::shared_ptr<SimMessageConnection> FakeSimPlatform::connectionForPort(std::uint32_t port) {
    std::lock_guard lock(mutex_);
    ++connectionRequests_;
    if (auto found = connections_.find(port); found != connections_.end()) {
        return found->second;
    }
    return nullptr;
}

bool FakeSimPlatform::hasLegacyInputRoute() const {
    std::lock_guard lock(mutex_);
    return legacyRoute_;
}

int FakeSimPlatform::sendPortMessage(std::span<const std::uint8_t> message,
                                     std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    portMessages_.emplace_back(message.begin(), message.end());
    portTimeouts_.push_back(timeout);
    return portResult_;
}

std::string FakeSimPlatform::portErrorText(int code) const {
    std::lock_guard lock(mutex_);
    if (auto found = portTexts_.find(code); found != portTexts_.end()) {
        return found->second;
    }
    return "(os/kern) failure " + std::to_string(code);
}

// ---- FakeSimServiceContext and FakeSimRuntime ----

void FakeSimServiceContext::add(std::shared_ptr<SimDevice> device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void FakeSimServiceContext::setHasDefaultSet(bool has) {
    std::lock_guard lock(mutex_);
    hasDefaultSet_ = has;
}

std::vector<std::shared_ptr<SimDevice>> FakeSimServiceContext::devices() {
    std::lock_guard lock(mutex_);
    return hasDefaultSet_ ? devices_ : std::vector<std::shared_ptr<SimDevice>>{};
}

FakeSimRuntime FakeSimRuntime::install(FakeSimPlatform& platform, const std::string& developerDir) {
    FakeSimRuntime runtime;
    platform.setLoadable(coreSimulatorPath);
    std::string simulatorKit = developerDir + "/../SharedFrameworks/SimulatorKit.framework/SimulatorKit";
    platform.addFile(simulatorKit);
    platform.setLoadable(simulatorKit);
    platform.setEnvironment("DEVELOPER_DIR", developerDir);
    runtime.context = std::make_shared<FakeSimServiceContext>();
    platform.setService(SimServiceStart{runtime.context, std::nullopt});
    return runtime;
}

std::shared_ptr<FakeSimDevice> FakeSimRuntime::addDevice(const SimUUID& udid, std::int64_t state) {
    auto device = std::make_shared<FakeSimDevice>();
    device->setUDID(udid).setState(state);
    context->add(device);
    return device;
}

std::shared_ptr<FakeSimDevice> FakeSimRuntime::addDevice(std::string_view udid, std::int64_t state) {
    return addDevice(SimUUID::parse(udid).value(), state);
}

// ---- FakeSimScreen, FakeSimIO and FakeSimDisplay ----

void FakeSimScreen::offer(std::shared_ptr<FakeSimSurface> surface) {
    std::lock_guard lock(mutex_);
    surface_ = std::move(surface);
}

void FakeSimScreen::setOffersCallbacks(bool offers) {
    std::lock_guard lock(mutex_);
    offersCallbacks_ = offers;
}

void FakeSimScreen::frame() const {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        callback = callbacks_.frame;
    }
    if (callback) {
        callback();
    }
}

void FakeSimScreen::surfacesChanged() const {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        callback = callbacks_.surfacesChanged;
    }
    if (callback) {
        callback();
    }
}

bool FakeSimScreen::registered() const {
    std::lock_guard lock(mutex_);
    return token_.has_value() && callbacks_.frame != nullptr;
}

std::shared_ptr<SimSurface> FakeSimScreen::surface() const {
    std::lock_guard lock(mutex_);
    return surface_;
}

bool FakeSimScreen::offersCallbacks() const {
    std::lock_guard lock(mutex_);
    return offersCallbacks_;
}

void FakeSimScreen::registerCallbacks(const SimUUID& token, SimScreenCallbacks callbacks) {
    std::lock_guard lock(mutex_);
    token_ = token;
    callbacks_ = std::move(callbacks);
}

void FakeSimScreen::holdUnregistering(bool hold) {
    {
        std::lock_guard lock(mutex_);
        unregisteringHeld_ = hold;
    }
    unregisteringReleased_.notify_all();
}

std::size_t FakeSimScreen::heldUnregisterings() const {
    std::lock_guard lock(mutex_);
    return heldUnregisterings_;
}

void FakeSimScreen::unregisterCallbacks(const SimUUID& token) {
    std::unique_lock lock(mutex_);
    if (unregisteringHeld_) {
        ++heldUnregisterings_;
        unregisteringReleased_.wait(lock, [this] { return !unregisteringHeld_; });
    }
    if (token_ == token) {
        token_.reset();
        callbacks_ = {};
    }
}

void FakeSimIO::setPorts(std::vector<SimIOPort> ports) {
    std::lock_guard lock(mutex_);
    ports_ = std::move(ports);
}

int FakeSimIO::updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
}

std::vector<SimIOPort> FakeSimIO::ports() const {
    std::lock_guard lock(mutex_);
    return ports_;
}

void FakeSimIO::updatePorts() {
    std::lock_guard lock(mutex_);
    ++updates_;
}

FakeSimDisplay FakeSimDisplay::makePort(std::string_view identifier,
                                        std::shared_ptr<FakeSimSurface> surface) {
    FakeSimDisplay display;
    display.identifier = std::string(identifier);
    display.surface = surface;
    display.screen = std::make_shared<FakeSimScreen>();
    display.screen->offer(std::move(surface));
    return display;
}

void FakeSimDisplay::setPorts(FakeSimIO& io, const std::vector<FakeSimDisplay>& ports) {
    std::vector<SimIOPort> list;
    for (const auto& display : ports) {
        list.push_back({display.identifier, display.screen});
    }
    io.setPorts(std::move(list));
}

FakeSimDisplay FakeSimDisplay::install(FakeSimDevice& device, std::size_t width, std::size_t height,
                                       std::uint32_t surfaceID) {
    FakeSimDisplay display =
        makePort(displayPortID, std::make_shared<FakeSimSurface>(surfaceID, width, height));
    display.io = std::make_shared<FakeSimIO>();
    setPorts(*display.io, {display});
    device.setIO(display.io);
    return display;
}

} // namespace obrisk
