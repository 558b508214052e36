#include "Platform/Simulator/TestbedSimPlatform.h"

#include "Platform/Simulator/TestbedClient.h"
#include "Platform/Simulator/TestbedScreen.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace obrisk {

namespace fs = std::filesystem;

namespace {

constexpr const char* testbedNotRunning = "The simulator isn't running.";

// Selectors a testbed device forwards to its daemon.
constexpr std::string_view testbedDeviceMethods[] = {
    "lookup:error:",
    "installedAppsWithError:",
    "propertiesOfApplication:error:",
    "openURL:error:",
    "setLocationWithLatitude:andLongitude:error:",
    "setUIInterfaceStyle:error:",
    "setPrivacyAccessForService:bundleID:granted:error:",
    "clearSimulatedLocationWithError:",
    "setCADebugOption:enabled:",
    "accessibilitySnapshotForPID:",
    "enableAccessibility",
};

constexpr std::string_view testbedSymbols[] = {
    "xpc_endpoint_create_mach_port_4sim",
    "xpc_connection_create_from_endpoint",
    "xpc_connection_enable_sim2host_4sim",
    "IOHIDEventCreateDigitizerEvent",
    "IOHIDEventCreateDigitizerFingerEvent",
    "IOHIDEventAppendEvent",
    "IndigoHIDMessageForTrackpadEventFromHIDEventRef",
    "IndigoHIDMessageForButton",
    "IndigoHIDMessageForHIDArbitrary",
};

constexpr std::uint32_t testbedDigitizerLocalPort = 2;

bool testbedIn(std::string_view selector, std::span<const std::string_view> names) {
    for (auto name : names) {
        if (name == selector) {
            return true;
        }
    }
    return false;
}

void testbedPutWord(std::vector<std::uint8_t>& block, std::size_t offset, std::uint32_t word) {
    std::memcpy(block.data() + offset, &word, 4);
}

void testbedPutDouble(std::vector<std::uint8_t>& block, std::size_t offset, double value) {
    auto bits = std::bit_cast<std::uint64_t>(value);
    std::memcpy(block.data() + offset, &bits, 8);
}

// An object whose answers come from a short table of readers and callers.
class TestbedObject : public SimObject {
public:
    using Reader = std::function<SimValue()>;
    using Caller = std::function<SimCallResult(const SimValue::List&)>;

    TestbedObject& reads(std::string key, Reader reader) {
        readers_[std::move(key)] = std::move(reader);
        return *this;
    }
    TestbedObject& calls(std::string selector, Caller caller) {
        callers_[std::move(selector)] = std::move(caller);
        return *this;
    }

    bool responds(std::string_view selector) const override {
        return readers_.find(selector) != readers_.end() || callers_.find(selector) != callers_.end();
    }
    SimValue read(std::string_view key) const override {
        auto found = readers_.find(key);
        return found == readers_.end() ? SimValue() : found->second();
    }
    SimCallResult call(std::string_view selector, const SimValue::List& arguments) override {
        auto found = callers_.find(selector);
        return found == callers_.end() ? SimCallResult{} : found->second(arguments);
    }

private:
    std::map<std::string, Reader, std::less<>> readers_;
    std::map<std::string, Caller, std::less<>> callers_;
};

class TestbedSurface final : public SimSurface {
public:
    explicit TestbedSurface(std::unique_ptr<TestbedScreenReader> reader) : reader_(std::move(reader)) { }
    std::uint32_t surfaceID() const override { return reader_->surfaceID(); }
    std::uint32_t seed() const override { return reader_->seed(); }
    std::size_t width() const override { return reader_->width(); }
    std::size_t height() const override { return reader_->height(); }
    std::size_t bytesPerRow() const override { return reader_->bytesPerRow(); }
    std::uint32_t pixelFormat() const override { return reader_->format(); }
    bool lockReadOnly() override { return reader_->lock(); }
    void unlockReadOnly() override { }
    const std::uint8_t* baseAddress() const override { return reader_->pixels(); }

private:
    std::unique_ptr<TestbedScreenReader> reader_;
};

class TestbedConnection final : public SimMessageConnection {
public:
    explicit TestbedConnection(std::shared_ptr<TestbedClient> client) : client_(std::move(client)) { }
    void setEventHandler(EventHandler handler) override { events_ = std::move(handler); }
    void activate() override { }
    void send(const SimMessage& message) override {
        if (!cancelled_) {
            client_->send(message);
        }
    }
    void sendWithReply(const SimMessage& message, ReplyHandler reply) override {
        if (cancelled_) {
            reply(true);
            return;
        }
        client_->sendWithReply(message, std::move(reply));
    }
    void cancel() override { cancelled_ = true; }

private:
    std::shared_ptr<TestbedClient> client_;
    EventHandler events_;
    std::atomic<bool> cancelled_{false};
};

struct TestbedHIDEvent final : SimHIDEvent {
    SimDigitizerEventFields parent;
    std::vector<SimFingerEventFields> fingers;
};

class TestbedIndigo final : public SimIndigoFunctions {
public:
    std::shared_ptr<SimHIDEvent> createDigitizerEvent(const SimDigitizerEventFields& fields) override {
        auto event = std::make_shared<TestbedHIDEvent>();
        event->parent = fields;
        return event;
    }
    std::shared_ptr<SimHIDEvent> createDigitizerFingerEvent(const SimFingerEventFields& fields) override {
        auto event = std::make_shared<TestbedHIDEvent>();
        event->fingers.push_back(fields);
        return event;
    }
    void appendEvent(SimHIDEvent& parent, const SimHIDEvent& child, std::uint32_t) override {
        auto& into = static_cast<TestbedHIDEvent&>(parent);
        const auto& from = static_cast<const TestbedHIDEvent&>(child);
        into.fingers.insert(into.fingers.end(), from.fingers.begin(), from.fingers.end());
    }
    std::optional<Message> messageForTrackpadEvent(const SimHIDEvent& event) override {
        const auto& touch = static_cast<const TestbedHIDEvent&>(event);
        Message block =
            head(TestbedLegacyLayout::touchKind, TestbedLegacyLayout::touchSize, touch.parent.time);
        for (std::size_t slot = 0; slot < 2; ++slot) {
            std::size_t base = TestbedLegacyLayout::head + slot * TestbedLegacyLayout::slot;
            double x = touch.parent.x, y = touch.parent.y;
            if (slot == 1 && !touch.fingers.empty()) {
                x = touch.fingers.front().x;
                y = touch.fingers.front().y;
            }
            testbedPutWord(block, base + TestbedLegacyLayout::mask, touch.parent.eventMask);
            testbedPutWord(block, base + TestbedLegacyLayout::identity, touch.parent.identity);
            testbedPutDouble(block, base + TestbedLegacyLayout::x, x);
            testbedPutDouble(block, base + TestbedLegacyLayout::y, y);
            block[base + TestbedLegacyLayout::range] = touch.parent.range ? 1 : 0;
            block[base + TestbedLegacyLayout::touching] = touch.parent.touch ? 1 : 0;
        }
        return block;
    }
    std::optional<Message> messageForButton(std::uint32_t code, std::uint32_t direction,
                                            std::uint32_t target) override {
        Message block = head(TestbedLegacyLayout::buttonKind, TestbedLegacyLayout::buttonSize, 0);
        testbedPutWord(block, TestbedLegacyLayout::head + TestbedLegacyLayout::code, code);
        testbedPutWord(block, TestbedLegacyLayout::head + TestbedLegacyLayout::direction, direction);
        testbedPutWord(block, TestbedLegacyLayout::head + TestbedLegacyLayout::target, target);
        return block;
    }
    std::optional<Message> messageForHIDArbitrary(std::uint32_t target, std::uint32_t page,
                                                  std::uint32_t usage, std::uint32_t state) override {
        Message block = head(TestbedLegacyLayout::usageKind, TestbedLegacyLayout::buttonSize, 0);
        testbedPutWord(block, TestbedLegacyLayout::head + TestbedLegacyLayout::page, page);
        testbedPutWord(block, TestbedLegacyLayout::head + TestbedLegacyLayout::usage, usage);
        testbedPutWord(block, TestbedLegacyLayout::head + TestbedLegacyLayout::state, state);
        testbedPutWord(block, TestbedLegacyLayout::head + TestbedLegacyLayout::target, target);
        return block;
    }

private:
    static Message head(std::uint32_t kind, std::size_t size, std::uint64_t time) {
        Message block(size, 0);
        testbedPutWord(block, 0, kind);
        testbedPutWord(block, 4, static_cast<std::uint32_t>(size));
        std::memcpy(block.data() + 8, &time, 8);
        return block;
    }
};

} // namespace

struct TestbedSimPlatform::Shared : std::enable_shared_from_this<Shared> {
    Config config;
    TestbedDeviceSet set;
    std::mutex lock;
    std::map<std::string, std::weak_ptr<TestbedClient>> clients;
    // Process-wide port numbers of the services the daemons named.
    struct Port {
        std::string udid;
        std::uint32_t local = 0;
    };
    std::map<std::uint32_t, Port> ports;
    std::uint32_t nextPort = 0x1103;
    // The surface mapped per device, kept while the daemon's surface stays the same.
    std::map<std::string, std::shared_ptr<TestbedSurface>> surfaces;

    explicit Shared(Config given) : config(std::move(given)), set(config.deviceSet) { }

    std::shared_ptr<TestbedClient> client(const std::string& udid) {
        std::lock_guard guard(lock);
        if (auto existing = clients[udid].lock(); existing && existing->isOpen()) {
            return existing;
        }
        auto device = set.device(udid);
        if (!device || !TestbedDeviceSet::daemonRunning(*device)) {
            return nullptr;
        }
        try {
            auto made = TestbedClient::connect(device->socket());
            clients[udid] = made;
            return made;
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    std::uint32_t globalPort(const std::string& udid, std::uint32_t local) {
        std::lock_guard guard(lock);
        for (const auto& [port, entry] : ports) {
            if (entry.udid == udid && entry.local == local) {
                return port;
            }
        }
        std::uint32_t port = nextPort;
        nextPort += 0x100;
        ports[port] = {udid, local};
        return port;
    }

    std::optional<Port> portEntry(std::uint32_t port) {
        std::lock_guard guard(lock);
        auto found = ports.find(port);
        if (found == ports.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    std::shared_ptr<TestbedSurface> surface(const TestbedDevice& device) {
        std::lock_guard guard(lock);
        auto& cached = surfaces[device.udid];
        try {
            auto reader = std::make_unique<TestbedScreenReader>(device.screenName());
            if (cached && cached->surfaceID() == reader->surfaceID()) {
                return cached;
            }
            cached = std::make_shared<TestbedSurface>(std::move(reader));
            return cached;
        } catch (const std::exception&) {
            cached.reset();
            return nullptr;
        }
    }

    SimCallResult forward(const std::string& udid, std::string_view selector,
                          const SimValue::List& arguments) {
        auto connected = client(udid);
        if (!connected) {
            return {{}, testbedNotRunning};
        }
        SimCallResult result = connected->call(selector, arguments);
        if (selector == "lookup:error:") {
            // The daemon names its services by its own numbers; the process knows them by ports of its own.
            auto local = result.result.asInteger().value_or(0);
            if (local > 0) {
                result.result = SimValue(std::int64_t{globalPort(udid, static_cast<std::uint32_t>(local))});
            }
        }
        return result;
    }

    std::shared_ptr<SimObject> typeObject(std::string identifier, std::string name, std::string version) {
        auto object = std::make_shared<TestbedObject>();
        object->reads("identifier", [identifier] { return SimValue(identifier); }).reads("name", [name] {
            return SimValue(name);
        });
        if (!version.empty()) {
            object->reads("versionString", [version] { return SimValue(version); });
        } else {
            object->reads("mainScreenScale", [] { return SimValue(3.0); }).reads("mainScreenSize", [] {
                return SimValue(SimValue::List{SimValue(1170), SimValue(2532)});
            });
        }
        return object;
    }

    std::shared_ptr<SimObject> displayDescriptor(const std::string& udid) {
        auto self = shared_from_this();
        auto descriptor = std::make_shared<TestbedObject>();
        auto registrations = std::make_shared<
            std::map<std::string, std::pair<std::shared_ptr<TestbedClient>, std::uint64_t>>>();
        descriptor->reads("framebufferSurface", [self, udid] {
            auto device = self->set.device(udid);
            return device && device->state == TestbedState::booted
                       ? SimValue(std::shared_ptr<SimSurface>(self->surface(*device)))
                       : SimValue();
        });
        descriptor->calls("registerScreenCallbacksWithUUID:callbackQueue:frameCallback:"
                          "surfacesChangedCallback:propertiesChangedCallback:",
                          [self, udid, registrations](const SimValue::List& arguments) {
                              auto connected = self->client(udid);
                              if (!connected || arguments.size() < 3 || !arguments[0].asUUID()) {
                                  return SimCallResult{};
                              }
                              SimCallback frame = arguments[1].asCallback();
                              SimCallback surfaces = arguments[2].asCallback();
                              auto lastSurface = std::make_shared<std::atomic<std::uint32_t>>(0);
                              std::uint64_t token = connected->subscribe(
                                  [frame, surfaces, lastSurface](const TestbedClient::FrameEvent& event) {
                                      std::uint32_t previous = lastSurface->exchange(event.surfaceID);
                                      if (previous != 0 && previous != event.surfaceID && surfaces) {
                                          (*surfaces)();
                                      }
                                      if (frame) {
                                          (*frame)();
                                      }
                                  });
                              (*registrations)[arguments[0].asUUID()->text()] = {connected, token};
                              return SimCallResult{};
                          });
        descriptor->calls("unregisterScreenCallbacksWithUUID:",
                          [registrations](const SimValue::List& arguments) {
                              if (!arguments.empty() && arguments[0].asUUID()) {
                                  auto found = registrations->find(arguments[0].asUUID()->text());
                                  if (found != registrations->end()) {
                                      found->second.first->unsubscribe(found->second.second);
                                      registrations->erase(found);
                                  }
                              }
                              return SimCallResult{};
                          });
        return descriptor;
    }

    std::shared_ptr<SimObject> ioClient(const std::string& udid) {
        auto port = std::make_shared<TestbedObject>();
        port->reads("portIdentifier", [] { return SimValue("com.apple.framebuffer.display"); });
        auto descriptor = displayDescriptor(udid);
        port->reads("descriptor", [descriptor] { return SimValue(descriptor); });
        auto io = std::make_shared<TestbedObject>();
        io->reads("deviceIOPorts",
                  [port] { return SimValue(SimValue::List{SimValue(std::shared_ptr<SimObject>(port))}); });
        io->calls("updateIOPorts", [](const SimValue::List&) { return SimCallResult{}; });
        return io;
    }

    std::shared_ptr<SimObject> deviceObject(const TestbedDevice& device) {
        auto self = shared_from_this();
        auto object = std::make_shared<TestbedObject>();
        std::string udid = device.udid;
        object->reads("UDID", [udid] { return SimValue(*SimUUID::parse(udid)); })
            .reads("name", [name = device.name] { return SimValue(name); })
            .reads("state",
                   [self, udid] {
                       auto current = self->set.device(udid);
                       return SimValue(std::int64_t{current ? static_cast<int>(current->state) : 1});
                   })
            .reads("dataPath", [path = device.data().string()] { return SimValue(path); });
        auto type = typeObject(device.deviceType, device.deviceTypeName(), "");
        auto runtime = typeObject(device.runtime, device.runtimeName(), device.runtimeVersion());
        object->reads("deviceType", [type] { return SimValue(type); });
        object->reads("runtime", [runtime] { return SimValue(runtime); });
        auto io = ioClient(udid);
        object->reads("io", [io] { return SimValue(io); });
        for (auto selector : testbedDeviceMethods) {
            object->calls(std::string(selector), [self, udid, selector](const SimValue::List& arguments) {
                return self->forward(udid, selector, arguments);
            });
        }
        return object;
    }
};

TestbedSimPlatform::Config TestbedSimPlatform::Config::fromEnvironment(
    const std::function<std::optional<std::string>(std::string_view)>& variable) {
    Config config;
    config.deviceSet = TestbedDeviceSet::defaultFolder(variable);
    config.developerDir = variable("DEVELOPER_DIR");
    if (!config.developerDir || config.developerDir->empty()) {
        config.developerDir = variable("OBRISK_DEVELOPER_DIR");
    }
    return config;
}

TestbedSimPlatform::TestbedSimPlatform(Config config)
    : shared_(std::make_shared<Shared>(std::move(config))) { }

TestbedSimPlatform::~TestbedSimPlatform() = default;

std::shared_ptr<TestbedClient> TestbedSimPlatform::client(const std::string& udid) {
    return shared_->client(udid);
}

const TestbedDeviceSet& TestbedSimPlatform::deviceSet() const {
    return shared_->set;
}

std::optional<std::string> TestbedSimPlatform::environment(std::string_view name) const {
    if (name == "DEVELOPER_DIR") {
        return shared_->config.developerDir;
    }
    return std::nullopt;
}

std::optional<std::string> TestbedSimPlatform::readLink(const std::string&) const {
    // There is no selected Xcode on this system.
    return std::nullopt;
}

bool TestbedSimPlatform::isFile(const std::string& path) const {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool TestbedSimPlatform::loadLibrary(const std::string& path) {
    // The testbed's runtime is always there; its kit is the marker file in the developer folder.
    if (path == "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator") {
        return true;
    }
    return isFile(path);
}

std::shared_ptr<SimObject> TestbedSimPlatform::classNamed(std::string_view name) const {
    auto shared = shared_;
    if (name == "SimServiceContext") {
        auto deviceSet = std::make_shared<TestbedObject>();
        deviceSet->reads("devices", [shared] {
            SimValue::List list;
            for (const auto& device : shared->set.devices()) {
                list.emplace_back(shared->deviceObject(device));
            }
            return SimValue(std::move(list));
        });
        auto context = std::make_shared<TestbedObject>();
        context->calls("defaultDeviceSetWithError:", [deviceSet](const SimValue::List&) {
            return SimCallResult{SimValue(std::shared_ptr<SimObject>(deviceSet)), std::nullopt};
        });
        auto serviceClass = std::make_shared<TestbedObject>();
        serviceClass->calls("sharedServiceContextForDeveloperDir:error:", [context](const SimValue::List&) {
            return SimCallResult{SimValue(std::shared_ptr<SimObject>(context)), std::nullopt};
        });
        return serviceClass;
    }
    if (name == "_TtC12SimulatorKit24SimDeviceLegacyHIDClient") {
        auto clientClass = std::make_shared<TestbedObject>();
        clientClass->calls("alloc", [shared](const SimValue::List&) {
            auto allocated = std::make_shared<TestbedObject>();
            std::weak_ptr<TestbedObject> weakAllocated = allocated;
            allocated->calls(
                "initWithDevice:error:", [shared, weakAllocated](const SimValue::List& arguments) {
                    auto device = arguments.empty() ? nullptr : arguments[0].asObject();
                    auto self = weakAllocated.lock();
                    if (!device || !self) {
                        return SimCallResult{};
                    }
                    SimValue identifier = simValue(*device, "UDID");
                    if (!identifier.asUUID()) {
                        return SimCallResult{};
                    }
                    std::string udid = identifier.asUUID()->text();
                    self->calls("sendWithMessage:freeWhenDone:completionQueue:completion:",
                                [shared, udid](const SimValue::List& message) {
                                    if (auto connected = shared->client(udid);
                                        connected && !message.empty() && message[0].asBytes()) {
                                        connected->sendLegacy(*message[0].asBytes());
                                    }
                                    return SimCallResult{};
                                });
                    return SimCallResult{SimValue(std::shared_ptr<SimObject>(self)), std::nullopt};
                });
            return SimCallResult{SimValue(std::shared_ptr<SimObject>(allocated)), std::nullopt};
        });
        return clientClass;
    }
    return nullptr;
}

bool TestbedSimPlatform::hasSymbol(std::string_view name) const {
    return testbedIn(name, testbedSymbols);
}

std::shared_ptr<SimMessageConnection> TestbedSimPlatform::connectionForPort(std::uint32_t port) {
    auto entry = shared_->portEntry(port);
    if (!entry || entry->local != testbedDigitizerLocalPort) {
        return nullptr;
    }
    auto connected = shared_->client(entry->udid);
    if (!connected) {
        return nullptr;
    }
    return std::make_shared<TestbedConnection>(std::move(connected));
}

std::shared_ptr<SimIndigoFunctions> TestbedSimPlatform::indigoFunctions() {
    return std::make_shared<TestbedIndigo>();
}

std::uint64_t TestbedSimPlatform::hostTime() const {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

int TestbedSimPlatform::sendPortMessage(std::span<const std::uint8_t> message,
                                        std::chrono::milliseconds timeout) {
    if (message.size() < 12) {
        return TestbedClient::portInvalid;
    }
    std::uint32_t port = 0;
    std::memcpy(&port, message.data() + 8, 4);
    auto entry = shared_->portEntry(port);
    if (!entry) {
        return TestbedClient::portInvalid;
    }
    auto connected = shared_->client(entry->udid);
    if (!connected) {
        return TestbedClient::portInvalid;
    }
    return connected->sendPort(message, timeout);
}

std::string TestbedSimPlatform::portErrorText(int code) const {
    switch (code) {
    case TestbedClient::portInvalid:
        return "(ipc/send) invalid destination port";
    case TestbedClient::portTimedOut:
        return "(ipc/send) timed out";
    default:
        return "(os/kern) failure " + std::to_string(code);
    }
}

} // namespace obrisk
