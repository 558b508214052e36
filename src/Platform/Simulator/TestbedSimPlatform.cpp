/*
 * Serves the simulator interfaces from a set of testbed devices, each driven by its own daemon
 * over a socket. The service context lists the devices, and a device turns its method calls into
 * typed requests sent through one open connection per device. Those connections, the port table
 * and the mapped surfaces sit in Shared, which the platform and its devices hold jointly. Input
 * can take a second path: lookup on a device gives out a process-wide port, and connectionForPort
 * or sendPortMessage later turns it back into a device. A port that no lookup gave out is refused.
 */
#include "Platform/Simulator/TestbedSimPlatform.h"

#include "Platform/Simulator/TestbedClient.h"
#include "Platform/Simulator/TestbedScreen.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace obrisk {

namespace fs = std::filesystem;

namespace {

constexpr const char* testbedNotRunning = "The simulator isn't running.";

// The daemon's own number for the one service connectionForPort opens; a port standing for any
// other local number gets no connection there.
constexpr std::uint32_t testbedDigitizerLocalPort = 2;

// Owns its reader alone, so whoever still holds a surface keeps that reader alive, even after
// Shared has put a newer surface in its cache.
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
    void giveBackPages() override { reader_->giveBackPages(); }

private:
    std::unique_ptr<TestbedScreenReader> reader_;
};

// A cancellable view of the device's shared client. The flag belongs to this object, so cancelling
// one connection leaves others on the same client working.
class TestbedConnection final : public SimMessageConnection {
public:
    explicit TestbedConnection(std::shared_ptr<TestbedClient> client) : client_(std::move(client)) { }
    void setEventHandler(EventHandler handler) override { events_ = std::move(handler); }
    void activate() override { }
    void send(const SimInput& input) override {
        if (!cancelled_) {
            client_->send(input);
        }
    }
    // A cancelled connection answers at once, on the caller's own thread, so nobody is left
    // waiting for a reply; otherwise the client takes over the handler.
    void sendBarrier(ReplyHandler reply) override {
        if (cancelled_) {
            reply(true);
            return;
        }
        client_->sendBarrier(std::move(reply));
    }
    // Only stops this object's sends. The client stays open because the device's calls, screen and
    // other connections use it too.
    void cancel() override { cancelled_ = true; }

private:
    std::shared_ptr<TestbedClient> client_;
    EventHandler events_;
    std::atomic<bool> cancelled_{false};
};

} // namespace

// State behind the platform and everything it hands out. It must be owned by a shared_ptr, since
// device() passes on shared_from_this(). It keeps no pointer to the devices it makes, so no
// ownership cycle arises. The mutex covers the clients, ports, nextPort and surfaces.
struct TestbedSimPlatform::Shared : std::enable_shared_from_this<Shared> {
    // Must stay declared before the device set: members are initialised in declaration order, and
    // the set is built from config.deviceSet after the argument has been moved from.
    Config config;
    TestbedDeviceSet set;
    std::mutex lock;
    // One open connection per device, kept for the platform's life: a reader that connected
    // afresh for every call paid a connection, a thread start and the daemon's accept each time.
    std::map<std::string, std::shared_ptr<TestbedClient>> clients;
    // Process-wide port numbers of the services the daemons named.
    struct Port {
        std::string udid;
        std::uint32_t local = 0;
    };
    std::map<std::uint32_t, Port> ports;
    // Grows by 0x100 with each new entry, so the ports run 0x1103, 0x1203, 0x1303 and so on.
    // Entries are never removed, so a port keeps its meaning for as long as Shared lives.
    std::uint32_t nextPort = 0x1103;
    // The surface mapped per device, kept while the daemon's surface stays the same.
    std::map<std::string, std::shared_ptr<TestbedSurface>> surfaces;

    explicit Shared(Config given) : config(std::move(given)), set(config.deviceSet) { }

    // Gives the open connection of a device or makes one, and null when the device is unknown, its
    // daemon isn't running or connecting fails. The lock is held across the connect, so two
    // callers arriving together end up with one connection.
    std::shared_ptr<TestbedClient> client(const std::string& udid) {
        std::lock_guard guard(lock);
        // The index operator adds an empty entry for a udid seen for the first time, hence the
        // null test. A client that has closed is passed over here and replaced further down, which
        // is how a restarted daemon is picked up again.
        if (auto existing = clients[udid]; existing && existing->isOpen()) {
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
            // A failed connect counts as a daemon that isn't running. Nothing about the failure is
            // stored, so the next call tries again.
            return nullptr;
        }
    }

    // Finds the port by its value, as the map is keyed the other way round. Asking twice gives the
    // same answer: if device A's local 2 got 0x1103 and its local 3 got 0x1203, asking for A's
    // local 2 again gives 0x1103.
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

    // Returns a copy, so the caller can go on using the entry after the lock is released.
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
            // A new reader is made on every call, because its surface ID tells whether the daemon
            // has moved to another surface since the last one.
            auto reader = std::make_unique<TestbedScreenReader>(device.screenName());
            // With the ID unchanged the new reader is dropped and callers keep getting the same
            // surface object.
            if (cached && cached->surfaceID() == reader->surfaceID()) {
                return cached;
            }
            cached = std::make_shared<TestbedSurface>(std::move(reader));
            return cached;
        } catch (const std::exception&) {
            // Forgets the old surface, so a later success is not compared with one that could no
            // longer be read.
            cached.reset();
            return nullptr;
        }
    }

    std::shared_ptr<SimDevice> device(const TestbedDevice& device);
};

namespace {

// A device's display: the daemon's shared surface while the device is booted, and its frame stream
// as the screen callbacks.
class TestbedScreen final : public SimScreen {
public:
    TestbedScreen(std::shared_ptr<TestbedSimPlatform::Shared> shared, std::string udid)
        : shared_(std::move(shared)), udid_(std::move(udid)) { }

    // The record is read again on each call, so the surface disappears as soon as the device is no
    // longer booted.
    std::shared_ptr<SimSurface> surface() const override {
        auto device = shared_->set.device(udid_);
        if (!device || device->state != TestbedState::booted) {
            return nullptr;
        }
        return shared_->surface(*device);
    }
    bool offersCallbacks() const override { return true; }
    void registerCallbacks(const SimUUID& token, SimScreenCallbacks callbacks) override {
        auto connected = shared_->client(udid_);
        if (!connected) {
            return;
        }
        // Lives on the heap because the handler outlives this method and an atomic can't be copied
        // into it. Zero means that no frame has arrived yet.
        auto lastSurface = std::make_shared<std::atomic<std::uint32_t>>(0);
        std::uint64_t subscription = connected->subscribe(
            [callbacks = std::move(callbacks), lastSurface](const TestbedClient::FrameEvent& event) {
                // With frames on surfaces 7, 7 and 9, the first two only report a frame; the third
                // reports the surface change first, so a listener can fetch the new surface before
                // it handles the frame.
                std::uint32_t previous = lastSurface->exchange(event.surfaceID);
                if (previous != 0 && previous != event.surfaceID && callbacks.surfacesChanged) {
                    callbacks.surfacesChanged();
                }
                if (callbacks.frame) {
                    callbacks.frame();
                }
            });
        std::lock_guard guard(lock_);
        // The client is stored with the subscription number, so unregistering reaches the very
        // client that issued it, even if Shared has connected anew since.
        registrations_[token.text()] = {std::move(connected), subscription};
    }
    // Takes the entry out under the lock and unsubscribes after releasing it, so the client is
    // never called with lock_ held. An unknown token is ignored, which covers a registration that
    // found no daemon.
    void unregisterCallbacks(const SimUUID& token) override {
        std::pair<std::shared_ptr<TestbedClient>, std::uint64_t> registration;
        {
            std::lock_guard guard(lock_);
            auto found = registrations_.find(token.text());
            if (found == registrations_.end()) {
                return;
            }
            registration = std::move(found->second);
            registrations_.erase(found);
        }
        registration.first->unsubscribe(registration.second);
    }

private:
    std::shared_ptr<TestbedSimPlatform::Shared> shared_;
    std::string udid_;
    std::mutex lock_;
    std::map<std::string, std::pair<std::shared_ptr<TestbedClient>, std::uint64_t>> registrations_;
};

class TestbedIO final : public SimDeviceIO {
public:
    explicit TestbedIO(std::shared_ptr<SimScreen> screen) : screen_(std::move(screen)) { }
    std::vector<SimIOPort> ports() const override { return {{"com.apple.framebuffer.display", screen_}}; }
    // The single port is fixed at construction, so there is nothing to refresh.
    void updatePorts() override { }

private:
    std::shared_ptr<SimScreen> screen_;
};

// Asks Shared for the client at each send instead of keeping one, so input flows again once a
// daemon is back. Input sent while there is no connection is dropped.
class TestbedHIDClient final : public SimHIDClient {
public:
    TestbedHIDClient(std::shared_ptr<TestbedSimPlatform::Shared> shared, std::string udid)
        : shared_(std::move(shared)), udid_(std::move(udid)) { }
    void send(const SimInput& input) override {
        if (auto connected = shared_->client(udid_)) {
            connected->sendLegacy(input);
        }
    }

private:
    std::shared_ptr<TestbedSimPlatform::Shared> shared_;
    std::string udid_;
};

// A device of the set: its record, and its methods forwarded to its daemon as typed requests.
class TestbedSimDevice final : public SimDevice {
public:
    // The io_ initialiser reads shared_ and udid_, not the parameter that was moved from, so both
    // members must stay declared ahead of io_.
    TestbedSimDevice(std::shared_ptr<TestbedSimPlatform::Shared> shared, const TestbedDevice& device)
        : shared_(std::move(shared)), udid_(device.udid), dataPath_(device.data().string()),
          runtimeVersion_(device.runtimeVersion()),
          io_(std::make_shared<TestbedIO>(std::make_shared<TestbedScreen>(shared_, udid_))) { }

    std::optional<SimUUID> udid() const override { return SimUUID::parse(udid_); }
    // Read from the set at each call, unlike the data path and runtime version, which are kept
    // from construction. A device that has left the set reports 1.
    std::optional<std::int64_t> state() const override {
        auto current = shared_->set.device(udid_);
        return current ? static_cast<int>(current->state) : 1;
    }
    std::optional<std::string> dataPath() const override { return dataPath_; }
    std::optional<double> screenScale() const override { return 3.0; }
    std::optional<std::string> runtimeVersion() const override {
        return runtimeVersion_.empty() ? std::nullopt : std::optional(runtimeVersion_);
    }
    std::shared_ptr<SimDeviceIO> io() const override { return io_; }
    std::shared_ptr<SimHIDClient> legacyHIDClient() override {
        return std::make_shared<TestbedHIDClient>(shared_, udid_);
    }

    bool offers(SimDeviceMethod) const override { return true; }

    SimCallResult lookup(const std::string& service) override {
        SimCallResult result = forward(TestbedCalls::Lookup{service});
        // The daemon names its services by its own numbers; the process knows them by ports of its own.
        auto local = result.result.asInteger().value_or(0);
        // A failed call or an answer that isn't a positive integer passes through unchanged. A
        // daemon's answer of 2 is replaced by a port such as 0x1103, which connectionForPort can
        // trace back to this device.
        if (local > 0) {
            result.result =
                SimValue(std::int64_t{shared_->globalPort(udid_, static_cast<std::uint32_t>(local))});
        }
        return result;
    }
    SimCallResult installedApps() override { return forward(TestbedCalls::InstalledApps{}); }
    SimCallResult applicationProperties(const std::string& bundleID) override {
        return forward(TestbedCalls::ApplicationProperties{bundleID});
    }
    SimCallResult openURL(const std::string& url) override { return forward(TestbedCalls::OpenURL{url}); }
    SimCallResult setLocation(double latitude, double longitude) override {
        return forward(TestbedCalls::SetLocation{latitude, longitude});
    }
    SimCallResult setInterfaceStyle(std::int64_t style) override {
        return forward(TestbedCalls::SetInterfaceStyle{style});
    }
    SimCallResult setPrivacy(const std::string& service, const std::string& bundleID, bool granted) override {
        return forward(TestbedCalls::SetPrivacy{service, bundleID, granted});
    }
    SimCallResult clearLocation() override { return forward(TestbedCalls::ClearLocation{}); }
    SimCallResult setDebugOption(const std::string& option, bool enabled) override {
        return forward(TestbedCalls::SetDebugOption{option, enabled});
    }
    // The process id is widened to the 64-bit integer that the request carries; without one the
    // field stays empty.
    SimCallResult accessibilitySnapshot(std::optional<std::int32_t> pid) override {
        return forward(
            TestbedCalls::AccessibilitySnapshot{pid ? std::optional<std::int64_t>(*pid) : std::nullopt});
    }
    SimCallResult enableAccessibility() override { return forward(TestbedCalls::EnableAccessibility{}); }

private:
    // The common path of the device's requests. The client is looked up per call, so a device
    // object survives a restart of its daemon; without a connection the result carries the error
    // text.
    SimCallResult forward(const TestbedCall& request) {
        auto connected = shared_->client(udid_);
        if (!connected) {
            return {{}, testbedNotRunning};
        }
        return connected->call(request);
    }

    std::shared_ptr<TestbedSimPlatform::Shared> shared_;
    std::string udid_;
    std::string dataPath_;
    std::string runtimeVersion_;
    std::shared_ptr<TestbedIO> io_;
};

class TestbedServiceContext final : public SimServiceContext {
public:
    explicit TestbedServiceContext(std::shared_ptr<TestbedSimPlatform::Shared> shared)
        : shared_(std::move(shared)) { }
    // Builds new objects on each call, so the same device listed twice has two different pointers
    // and has to be compared by udid.
    std::vector<std::shared_ptr<SimDevice>> devices() override {
        std::vector<std::shared_ptr<SimDevice>> listed;
        for (const auto& device : shared_->set.devices()) {
            listed.push_back(shared_->device(device));
        }
        return listed;
    }

private:
    std::shared_ptr<TestbedSimPlatform::Shared> shared_;
};

} // namespace

// Defined down here because it needs the complete TestbedSimDevice, which in turn needs the
// complete Shared.
std::shared_ptr<SimDevice> TestbedSimPlatform::Shared::device(const TestbedDevice& device) {
    return std::make_shared<TestbedSimDevice>(shared_from_this(), device);
}

TestbedSimPlatform::Config TestbedSimPlatform::Config::fromEnvironment(
    const std::function<std::optional<std::string>(std::string_view)>& variable) {
    Config config;
    config.deviceSet = TestbedDeviceSet::defaultFolder(variable);
    config.developerDir = variable("DEVELOPER_DIR");
    // An empty variable counts as unset: with DEVELOPER_DIR empty and OBRISK_DEVELOPER_DIR set to
    // /kit, the answer is /kit. The second variable is taken as it comes.
    if (!config.developerDir || config.developerDir->empty()) {
        config.developerDir = variable("OBRISK_DEVELOPER_DIR");
    }
    return config;
}

TestbedSimPlatform::TestbedSimPlatform(Config config)
    : shared_(std::make_shared<Shared>(std::move(config))) { }

// Devices and contexts already handed out hold Shared themselves, so its connections last until
// the final one of them is gone too.
TestbedSimPlatform::~TestbedSimPlatform() = default;

std::shared_ptr<TestbedClient> TestbedSimPlatform::client(const std::string& udid) {
    return shared_->client(udid);
}

const TestbedDeviceSet& TestbedSimPlatform::deviceSet() const {
    return shared_->set;
}

// Answers from the configuration and not from the process environment, so a folder that came from
// OBRISK_DEVELOPER_DIR is also reported as DEVELOPER_DIR.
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

// The error_code overload makes an unreadable or missing path answer false instead of throwing.
bool TestbedSimPlatform::isFile(const std::string& path) const {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool TestbedSimPlatform::loadLibrary(const std::string& path) {
    // The testbed's runtime is always there; its kit is the marker file in the developer folder.
    if (path == "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator") {
        return true;
    }
    // Nothing is loaded into the process; an existing regular file is enough to report success.
    return isFile(path);
}

std::optional<SimServiceStart> TestbedSimPlatform::serviceContext(const std::string&) {
    return SimServiceStart{std::make_shared<TestbedServiceContext>(shared_), std::nullopt};
}

bool TestbedSimPlatform::hasDirectInputRoute() const {
    return true;
}

// Needs a port that lookup returned earlier. Each call makes a connection with its own cancel flag
// over the device's shared client, and gives null for an unknown port, another service or a daemon
// that isn't running.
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

bool TestbedSimPlatform::hasLegacyInputRoute() const {
    return true;
}

int TestbedSimPlatform::sendPortMessage(std::span<const std::uint8_t> message,
                                        std::chrono::milliseconds timeout) {
    // The destination port occupies bytes 8 to 11, so anything shorter than 12 bytes can't name
    // one.
    if (message.size() < 12) {
        return TestbedClient::portInvalid;
    }
    std::uint32_t port = 0;
    // Copied byte by byte because the message need not be aligned for a 32-bit read.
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

// Puts the codes of sendPortMessage into words; a code without a text of its own is shown as its
// number.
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
