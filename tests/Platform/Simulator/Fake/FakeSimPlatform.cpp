#include "Platform/Simulator/Fake/FakeSimPlatform.h"

#include <algorithm>

namespace obrisk {

// ---- FakeSimObject ----

FakeSimObject& FakeSimObject::property(std::string key, SimValue value) {
    std::lock_guard lock(mutex_);
    properties_[std::move(key)] = std::move(value);
    return *this;
}

FakeSimObject& FakeSimObject::computed(std::string key, std::function<SimValue()> getter) {
    std::lock_guard lock(mutex_);
    getters_[std::move(key)] = std::move(getter);
    return *this;
}

FakeSimObject& FakeSimObject::removeProperty(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto found = properties_.find(key); found != properties_.end()) {
        properties_.erase(found);
    }
    if (auto found = getters_.find(key); found != getters_.end()) {
        getters_.erase(found);
    }
    return *this;
}

FakeSimObject& FakeSimObject::method(std::string selector, Handler handler) {
    std::lock_guard lock(mutex_);
    methods_[std::move(selector)] = std::move(handler);
    return *this;
}

FakeSimObject& FakeSimObject::returns(std::string selector, SimValue result,
                                      std::optional<std::string> error) {
    return method(std::move(selector),
                  [result = std::move(result), error = std::move(error)](const SimValue::List&) {
                      return SimCallResult{result, error};
                  });
}

FakeSimObject& FakeSimObject::removeMethod(std::string_view selector) {
    std::lock_guard lock(mutex_);
    if (auto found = methods_.find(selector); found != methods_.end()) {
        methods_.erase(found);
    }
    return *this;
}

FakeSimObject& FakeSimObject::withoutImplementation(std::string selector) {
    std::lock_guard lock(mutex_);
    unimplemented_.insert(std::move(selector));
    return *this;
}

bool FakeSimObject::responds(std::string_view selector) const {
    std::lock_guard lock(mutex_);
    return properties_.contains(selector) || getters_.contains(selector) || methods_.contains(selector) ||
           unimplemented_.contains(selector);
}

bool FakeSimObject::implements(std::string_view selector) const {
    std::lock_guard lock(mutex_);
    return !unimplemented_.contains(selector) &&
           (properties_.contains(selector) || getters_.contains(selector) || methods_.contains(selector));
}

SimValue FakeSimObject::read(std::string_view key) const {
    std::function<SimValue()> getter;
    {
        std::lock_guard lock(mutex_);
        ++reads_[std::string(key)];
        if (auto found = properties_.find(key); found != properties_.end()) {
            return found->second;
        }
        auto found = getters_.find(key);
        if (found == getters_.end()) {
            return {};
        }
        getter = found->second;
    }
    return getter();
}

SimCallResult FakeSimObject::call(std::string_view selector, const SimValue::List& arguments) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(std::string(selector), arguments);
        auto found = methods_.find(selector);
        if (found == methods_.end()) {
            return {};
        }
        handler = found->second;
    }
    return handler(arguments);
}

std::vector<std::string> FakeSimObject::calls() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& call : calls_) {
        names.push_back(call.first);
    }
    return names;
}

std::vector<SimValue::List> FakeSimObject::argumentsOf(std::string_view selector) const {
    std::lock_guard lock(mutex_);
    std::vector<SimValue::List> found;
    for (const auto& call : calls_) {
        if (call.first == selector) {
            found.push_back(call.second);
        }
    }
    return found;
}

int FakeSimObject::callCount(std::string_view selector) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                          [&](const auto& call) { return call.first == selector; }));
}

int FakeSimObject::readCount(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = reads_.find(key);
    return found == reads_.end() ? 0 : found->second;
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

void FakeMessageConnection::send(const SimMessage& message) {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            return;
        }
        sent_.push_back(message);
    }
    changed_.notify_all();
}

void FakeMessageConnection::sendWithReply(const SimMessage& message, ReplyHandler reply) {
    Barrier mode;
    {
        std::lock_guard lock(mutex_);
        withReply_.push_back(message);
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

std::vector<SimMessage> FakeMessageConnection::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<SimMessage> FakeMessageConnection::sentWithReply() const {
    std::lock_guard lock(mutex_);
    return withReply_;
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

// ---- FakeIndigoFunctions ----

FakeIndigoFunctions::FakeIndigoFunctions(std::size_t touchSize, std::size_t buttonSize)
    : touchSize_(touchSize), buttonSize_(buttonSize) { }

std::shared_ptr<SimHIDEvent>
FakeIndigoFunctions::createDigitizerEvent(const SimDigitizerEventFields& fields) {
    auto event = std::make_shared<Event>();
    event->digitizer = fields;
    return event;
}

std::shared_ptr<SimHIDEvent>
FakeIndigoFunctions::createDigitizerFingerEvent(const SimFingerEventFields& fields) {
    auto event = std::make_shared<Event>();
    event->finger = true;
    event->fingerFields = fields;
    return event;
}

void FakeIndigoFunctions::appendEvent(SimHIDEvent& parent, const SimHIDEvent& child, std::uint32_t) {
    auto& into = dynamic_cast<Event&>(parent);
    into.children.push_back(std::make_shared<const Event>(dynamic_cast<const Event&>(child)));
}

SimIndigoFunctions::Message FakeIndigoFunctions::stamped(std::size_t size, std::size_t index) const {
    // The first word names the built message, so a test can find what a sent block came from.
    Message message(size, 0);
    for (std::size_t i = 0; i < 4 && i < size; ++i) {
        message[i] = static_cast<std::uint8_t>(index >> (8 * i));
    }
    return message;
}

std::optional<SimIndigoFunctions::Message>
FakeIndigoFunctions::messageForTrackpadEvent(const SimHIDEvent& event) {
    const auto& parent = dynamic_cast<const Event&>(event);
    std::lock_guard lock(mutex_);
    Built built;
    built.kind = "touch";
    built.touch = parent.digitizer;
    built.fingers = parent.children.size();
    built_.push_back(built);
    return stamped(touchSize_, built_.size() - 1);
}

std::optional<SimIndigoFunctions::Message>
FakeIndigoFunctions::messageForButton(std::uint32_t code, std::uint32_t direction, std::uint32_t target) {
    std::lock_guard lock(mutex_);
    Built built;
    built.kind = "button";
    built.code = code;
    built.direction = direction;
    built.target = target;
    built_.push_back(built);
    return stamped(buttonSize_, built_.size() - 1);
}

std::optional<SimIndigoFunctions::Message> FakeIndigoFunctions::messageForHIDArbitrary(std::uint32_t target,
                                                                                       std::uint32_t page,
                                                                                       std::uint32_t usage,
                                                                                       std::uint32_t state) {
    std::lock_guard lock(mutex_);
    Built built;
    built.kind = "usage";
    built.target = target;
    built.page = page;
    built.usage = usage;
    built.state = state;
    built_.push_back(built);
    return stamped(buttonSize_, built_.size() - 1);
}

std::vector<FakeIndigoFunctions::Built> FakeIndigoFunctions::built() const {
    std::lock_guard lock(mutex_);
    return built_;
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

void FakeSimPlatform::addClass(std::string name, std::shared_ptr<SimObject> object) {
    std::lock_guard lock(mutex_);
    classes_[std::move(name)] = std::move(object);
}

void FakeSimPlatform::addSymbol(std::string name) {
    std::lock_guard lock(mutex_);
    symbols_.insert(std::move(name));
}

void FakeSimPlatform::removeSymbol(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (auto found = symbols_.find(name); found != symbols_.end()) {
        symbols_.erase(found);
    }
}

void FakeSimPlatform::setConnection(std::uint32_t port, std::shared_ptr<SimMessageConnection> connection) {
    std::lock_guard lock(mutex_);
    connections_[port] = std::move(connection);
}

void FakeSimPlatform::setIndigo(std::shared_ptr<SimIndigoFunctions> functions) {
    std::lock_guard lock(mutex_);
    indigo_ = std::move(functions);
}

void FakeSimPlatform::setHostTime(std::uint64_t time) {
    std::lock_guard lock(mutex_);
    hostTime_ = time;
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

std::shared_ptr<SimObject> FakeSimPlatform::classNamed(std::string_view name) const {
    std::lock_guard lock(mutex_);
    if (auto found = classes_.find(name); found != classes_.end()) {
        return found->second;
    }
    return nullptr;
}

bool FakeSimPlatform::hasSymbol(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return symbols_.contains(name);
}

std::shared_ptr<SimMessageConnection> FakeSimPlatform::connectionForPort(std::uint32_t port) {
    std::lock_guard lock(mutex_);
    ++connectionRequests_;
    if (auto found = connections_.find(port); found != connections_.end()) {
        return found->second;
    }
    return nullptr;
}

std::shared_ptr<SimIndigoFunctions> FakeSimPlatform::indigoFunctions() {
    std::lock_guard lock(mutex_);
    return indigo_;
}

std::uint64_t FakeSimPlatform::hostTime() const {
    std::lock_guard lock(mutex_);
    return hostTime_;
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

// ---- FakeSimRuntime ----

FakeSimRuntime FakeSimRuntime::install(FakeSimPlatform& platform, const std::string& developerDir) {
    FakeSimRuntime runtime;
    runtime.devices_ = std::make_shared<std::vector<std::shared_ptr<SimObject>>>();
    platform.setLoadable(coreSimulatorPath);
    std::string simulatorKit = developerDir + "/../SharedFrameworks/SimulatorKit.framework/SimulatorKit";
    platform.addFile(simulatorKit);
    platform.setLoadable(simulatorKit);
    platform.setEnvironment("DEVELOPER_DIR", developerDir);

    runtime.deviceSet = std::make_shared<FakeSimObject>();
    auto devices = runtime.devices_;
    auto deviceSet = runtime.deviceSet;
    // The set lists whatever devices the test has added by the time it is read.
    deviceSet->property("devices", SimValue::List{});
    runtime.context = std::make_shared<FakeSimObject>();
    runtime.context->returns("defaultDeviceSetWithError:", SimValue(std::shared_ptr<SimObject>(deviceSet)));
    runtime.serviceClass = std::make_shared<FakeSimObject>();
    runtime.serviceClass->returns("sharedServiceContextForDeveloperDir:error:",
                                  SimValue(std::shared_ptr<SimObject>(runtime.context)));
    platform.addClass("SimServiceContext", runtime.serviceClass);
    return runtime;
}

void FakeSimRuntime::addObject(std::shared_ptr<SimObject> object) {
    devices_->push_back(std::move(object));
    SimValue::List list;
    for (const auto& device : *devices_) {
        list.emplace_back(device);
    }
    deviceSet->property("devices", std::move(list));
}

std::shared_ptr<FakeSimObject> FakeSimRuntime::addDevice(const SimUUID& udid, std::int64_t state) {
    auto device = std::make_shared<FakeSimObject>();
    device->property("UDID", udid).property("state", state);
    addObject(device);
    return device;
}

std::shared_ptr<FakeSimObject> FakeSimRuntime::addDevice(std::string_view udid, std::int64_t state) {
    return addDevice(SimUUID::parse(udid).value(), state);
}

// ---- FakeSimDisplay ----

struct FakeSimDisplay::Callbacks {
    mutable std::mutex mutex;
    std::shared_ptr<FakeSimSurface> surface;
    std::optional<SimValue> token;
    SimCallback frame, surfaces, properties;
};

FakeSimDisplay FakeSimDisplay::makePort(std::string_view identifier,
                                        std::shared_ptr<FakeSimSurface> surface) {
    FakeSimDisplay display;
    display.surface = surface;
    display.callbacks = std::make_shared<Callbacks>();
    display.callbacks->surface = surface;
    display.descriptor = std::make_shared<FakeSimObject>();
    auto callbacks = display.callbacks;
    display.descriptor->computed("framebufferSurface", [callbacks] {
        std::lock_guard lock(callbacks->mutex);
        return SimValue(std::shared_ptr<SimSurface>(callbacks->surface));
    });
    display.descriptor->method(
        "registerScreenCallbacksWithUUID:callbackQueue:frameCallback:surfacesChangedCallback:"
        "propertiesChangedCallback:",
        [callbacks](const SimValue::List& arguments) {
            std::lock_guard lock(callbacks->mutex);
            if (arguments.size() >= 4) {
                callbacks->token = arguments[0];
                callbacks->frame = arguments[1].asCallback();
                callbacks->surfaces = arguments[2].asCallback();
                callbacks->properties = arguments[3].asCallback();
            }
            return SimCallResult{};
        });
    display.descriptor->method("unregisterScreenCallbacksWithUUID:", [callbacks](const SimValue::List&) {
        std::lock_guard lock(callbacks->mutex);
        callbacks->token.reset();
        callbacks->frame = callbacks->surfaces = callbacks->properties = nullptr;
        return SimCallResult{};
    });
    display.port = std::make_shared<FakeSimObject>();
    display.port->property("portIdentifier", std::string(identifier))
        .property("descriptor", SimValue(std::shared_ptr<SimObject>(display.descriptor)));
    return display;
}

void FakeSimDisplay::setPorts(FakeSimObject& io, const std::vector<FakeSimDisplay>& ports) {
    SimValue::List list;
    for (const auto& display : ports) {
        list.emplace_back(std::shared_ptr<SimObject>(display.port));
    }
    io.property("deviceIOPorts", std::move(list));
}

FakeSimDisplay FakeSimDisplay::install(FakeSimObject& device, std::size_t width, std::size_t height,
                                       std::uint32_t surfaceID) {
    auto surface = std::make_shared<FakeSimSurface>(surfaceID, width, height);
    FakeSimDisplay display = makePort(displayPortID, surface);
    display.io = std::make_shared<FakeSimObject>();
    setPorts(*display.io, {display});
    display.io->returns("updateIOPorts", {});
    device.property("io", SimValue(std::shared_ptr<SimObject>(display.io)));
    return display;
}

void FakeSimDisplay::offer(std::shared_ptr<FakeSimSurface> next) {
    std::lock_guard lock(callbacks->mutex);
    callbacks->surface = std::move(next);
}

void FakeSimDisplay::fire(SimCallback Callbacks::*which) const {
    SimCallback callback;
    {
        std::lock_guard lock(callbacks->mutex);
        callback = (*callbacks).*which;
    }
    if (callback) {
        (*callback)();
    }
}

void FakeSimDisplay::frame() const {
    fire(&Callbacks::frame);
}

void FakeSimDisplay::surfacesChanged() const {
    fire(&Callbacks::surfaces);
}

bool FakeSimDisplay::registered() const {
    std::lock_guard lock(callbacks->mutex);
    return callbacks->frame != nullptr;
}

} // namespace obrisk
