#pragma once

// An in-process, scriptable simulator runtime for unit tests: devices that offer exactly the
// methods a test gives them, surfaces whose seed a test moves during a copy, input connections
// whose barrier answers, fails or stays silent, and a record of everything sent.
//
//   FakeSimPlatform platform;
//   FakeSimRuntime runtime = FakeSimRuntime::install(platform, "/Dev");   // a loadable runtime
//   auto device = runtime.addDevice(udid, 3);                             // booted
//   device->returns(SimDeviceMethod::lookup, SimValue(7));
//   FakeSimDisplay display = FakeSimDisplay::install(*device, 1170, 2532); // io client, port, screen
//   display.frame();                                                      // fires the frame callback
//
// Every fake is safe to use from several threads.

#include "Platform/Simulator/SimPlatform.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace obrisk {

class FakeSimDevice : public SimDevice {
public:
    // A method's answer, given the call's arguments in the order the method takes them.
    using Handler = std::function<SimCallResult(const SimValue::List&)>;

    FakeSimDevice& setUDID(std::optional<SimUUID> udid);
    FakeSimDevice& setState(std::optional<std::int64_t> state);
    // While held, a read of the state waits (a simulator daemon that does not answer); the reads
    // waiting so far.
    FakeSimDevice& holdStateReads(bool hold);
    std::size_t heldStateReads() const;
    FakeSimDevice& setDataPath(std::optional<std::string> path);
    FakeSimDevice& setScreenScale(std::optional<double> scale);
    FakeSimDevice& setRuntimeVersion(std::optional<std::string> version);
    FakeSimDevice& setIO(std::shared_ptr<SimDeviceIO> io);
    FakeSimDevice& setLegacyHIDClient(std::shared_ptr<SimHIDClient> client);
    // A method the device offers.
    FakeSimDevice& method(SimDeviceMethod method, Handler handler);
    // A method whose call always answers `result`.
    FakeSimDevice& returns(SimDeviceMethod method, SimValue result, std::optional<std::string> error = {});
    FakeSimDevice& removeMethod(SimDeviceMethod method);

    std::optional<SimUUID> udid() const override;
    std::optional<std::int64_t> state() const override;
    std::optional<std::string> dataPath() const override;
    std::optional<double> screenScale() const override;
    std::optional<std::string> runtimeVersion() const override;
    std::shared_ptr<SimDeviceIO> io() const override;
    std::shared_ptr<SimHIDClient> legacyHIDClient() override;
    bool offers(SimDeviceMethod method) const override;
    SimCallResult lookup(const std::string& service) override;
    SimCallResult installedApps() override;
    SimCallResult applicationProperties(const std::string& bundleID) override;
    SimCallResult openURL(const std::string& url) override;
    SimCallResult setLocation(double latitude, double longitude) override;
    SimCallResult setInterfaceStyle(std::int64_t style) override;
    SimCallResult setPrivacy(const std::string& service, const std::string& bundleID, bool granted) override;
    SimCallResult clearLocation() override;
    SimCallResult setDebugOption(const std::string& option, bool enabled) override;
    SimCallResult accessibilitySnapshot(std::optional<std::int32_t> pid) override;
    SimCallResult enableAccessibility() override;

    // Methods called so far, in order, and the arguments of each call.
    std::vector<SimDeviceMethod> calls() const;
    std::vector<SimValue::List> argumentsOf(SimDeviceMethod method) const;
    int callCount(SimDeviceMethod method) const;

private:
    SimCallResult invoke(SimDeviceMethod method, SimValue::List arguments);

    mutable std::mutex mutex_;
    mutable std::condition_variable stateReleased_;
    bool stateHeld_ = false;
    mutable std::size_t heldReads_ = 0;
    std::optional<SimUUID> udid_;
    std::optional<std::int64_t> state_;
    std::optional<std::string> dataPath_;
    std::optional<double> screenScale_;
    std::optional<std::string> runtimeVersion_;
    std::shared_ptr<SimDeviceIO> io_;
    std::shared_ptr<SimHIDClient> legacyClient_;
    std::map<SimDeviceMethod, Handler> methods_;
    std::vector<std::pair<SimDeviceMethod, SimValue::List>> calls_;
};

// The legacy route's client: keeps every event it was handed.
class FakeSimHIDClient : public SimHIDClient {
public:
    void send(const SimInput& input) override;
    std::vector<SimInput> sent() const;

private:
    mutable std::mutex mutex_;
    std::vector<SimInput> sent_;
};

class FakeSimSurface : public SimSurface {
public:
    FakeSimSurface(std::uint32_t id, std::size_t width, std::size_t height, std::size_t bytesPerRow = 0,
                   std::uint32_t pixelFormat = SimSurface::bgra);

    std::uint32_t surfaceID() const override { return id_; }
    std::uint32_t seed() const override;
    std::size_t width() const override { return width_; }
    std::size_t height() const override { return height_; }
    std::size_t bytesPerRow() const override { return bytesPerRow_; }
    std::uint32_t pixelFormat() const override { return format_; }
    bool lockReadOnly() override;
    void unlockReadOnly() override;
    const std::uint8_t* baseAddress() const override { return pixels_.data(); }

    // Writes one pixel (blue, green, red, alpha) and moves the seed on, as the simulator does.
    void setPixel(std::size_t x, std::size_t y, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                  std::uint8_t a = 255);
    void fill(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a = 255);
    // The simulator writes the surface during each of the next `copies` locked reads: the seed
    // read after the copy differs from the one read before it.
    void writeDuringCopies(int copies);
    void setLockable(bool lockable);
    int lockCount() const { return locks_.load(); }
    bool isLocked() const { return locked_.load() > 0; }
    void giveBackPages() override { ++givenBack_; }
    int pagesGivenBack() const { return givenBack_.load(); }

private:
    std::uint32_t id_;
    std::size_t width_, height_, bytesPerRow_;
    std::uint32_t format_;
    std::vector<std::uint8_t> pixels_;
    mutable std::atomic<std::uint32_t> seed_{1};
    std::atomic<bool> lockable_{true};
    std::atomic<int> locks_{0};
    std::atomic<int> locked_{0};
    std::atomic<int> tornCopies_{0};
    std::atomic<int> givenBack_{0};
    mutable std::atomic<bool> armed_{false};
};

// A direct-route connection whose barrier replies a test scripts.
class FakeMessageConnection : public SimMessageConnection {
public:
    enum class Barrier { answer, fail, silent };

    // How replies are answered from now on (answer by default).
    void setReplies(Barrier mode);
    // Answers replies still held (silent mode) with `isError`.
    void answerPending(bool isError);
    // Sends a connection event to the installed handler.
    void fireEvent(Event event);

    void setEventHandler(EventHandler handler) override;
    void activate() override;
    void send(const SimInput& input) override;
    void sendBarrier(ReplyHandler reply) override;
    void cancel() override;

    // Input sent, in order (barriers aside).
    std::vector<SimInput> sent() const;
    int barrierCount() const;
    bool isActive() const;
    bool isCancelled() const;
    // Blocks until at least `count` events were sent (or 5 s pass).
    bool waitForSent(std::size_t count) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Barrier mode_ = Barrier::answer;
    EventHandler events_;
    std::vector<SimInput> sent_;
    int barriers_ = 0;
    std::vector<ReplyHandler> pending_;
    bool active_ = false;
    bool cancelled_ = false;
};

class FakeSimServiceContext : public SimServiceContext {
public:
    void add(std::shared_ptr<SimDevice> device);
    // Without a default device set, the context lists nothing.
    void setHasDefaultSet(bool has);
    std::vector<std::shared_ptr<SimDevice>> devices() override;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SimDevice>> devices_;
    bool hasDefaultSet_ = true;
};

class FakeSimPlatform : public SimPlatform {
public:
    FakeSimPlatform();

    // Scripting.
    void setEnvironment(std::string name, std::string value);
    void setLink(std::string path, std::string destination);
    void addFile(std::string path);
    void setLoadable(std::string path, bool loads = true);
    int loadCount(std::string_view path) const;
    // What starting the service context answers; nothing (the default): no service at all.
    void setService(std::optional<SimServiceStart> start);
    // The developer directories the service context was started for, in order.
    std::vector<std::string> serviceRequests() const;
    // Whether the direct input route's functions are there (not by default).
    void setDirectInputRoute(bool present);
    // The connection handed out for a port; ports without one get nothing.
    void setConnection(std::uint32_t port, std::shared_ptr<SimMessageConnection> connection);
    // Whether the legacy input route's functions are there (not by default).
    void setLegacyInputRoute(bool present);
    // The return code of the next port sends (0 by default) and the text of codes.
    void setPortSendResult(int code);
    void setPortErrorText(int code, std::string text);
    std::vector<std::vector<std::uint8_t>> portMessages() const;
    std::vector<std::chrono::milliseconds> portTimeouts() const;
    int connectionRequests() const;

    // The seam.
    std::optional<std::string> environment(std::string_view name) const override;
    std::optional<std::string> readLink(const std::string& path) const override;
    bool isFile(const std::string& path) const override;
    bool loadLibrary(const std::string& path) override;
    std::optional<SimServiceStart> serviceContext(const std::string& developerDir) override;
    bool hasDirectInputRoute() const override;
    std::shared_ptr<SimMessageConnection> connectionForPort(std::uint32_t port) override;
    bool hasLegacyInputRoute() const override;
    int sendPortMessage(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout) override;
    std::string portErrorText(int code) const override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> environment_;
    std::map<std::string, std::string, std::less<>> links_;
    std::set<std::string, std::less<>> files_;
    std::map<std::string, bool, std::less<>> loadable_;
    std::map<std::string, int, std::less<>> loads_;
    std::optional<SimServiceStart> service_;
    std::vector<std::string> serviceRequests_;
    bool directRoute_ = false;
    std::map<std::uint32_t, std::shared_ptr<SimMessageConnection>> connections_;
    int connectionRequests_ = 0;
    bool legacyRoute_ = false;
    int portResult_ = 0;
    std::map<int, std::string> portTexts_;
    std::vector<std::vector<std::uint8_t>> portMessages_;
    std::vector<std::chrono::milliseconds> portTimeouts_;
};

// A loadable runtime with its service context and default device set.
struct FakeSimRuntime {
    static constexpr const char* coreSimulatorPath =
        "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator";

    std::shared_ptr<FakeSimServiceContext> context;

    // Makes CoreSimulator loadable, puts SimulatorKit under `developerDir`'s shared frameworks,
    // points DEVELOPER_DIR at it and starts the service context with an empty device set.
    static FakeSimRuntime install(FakeSimPlatform& platform, const std::string& developerDir);

    // Appends a device with that identifier and state to the default set.
    std::shared_ptr<FakeSimDevice> addDevice(const SimUUID& udid, std::int64_t state = 3);
    std::shared_ptr<FakeSimDevice> addDevice(std::string_view udid, std::int64_t state = 3);
};

// A display screen whose surface and callbacks a test drives.
class FakeSimScreen : public SimScreen {
public:
    // What the screen offers from now on (nullptr: no surface).
    void offer(std::shared_ptr<FakeSimSurface> surface);
    void setOffersCallbacks(bool offers);
    // Fire the registered callbacks, as the simulator does on its own thread.
    void frame() const;
    void surfacesChanged() const;
    bool registered() const;
    // While held, unregistering waits (a simulator daemon that does not answer); those waiting so far.
    void holdUnregistering(bool hold);
    std::size_t heldUnregisterings() const;

    std::shared_ptr<SimSurface> surface() const override;
    bool offersCallbacks() const override;
    void registerCallbacks(const SimUUID& token, SimScreenCallbacks callbacks) override;
    void unregisterCallbacks(const SimUUID& token) override;

private:
    mutable std::mutex mutex_;
    std::condition_variable unregisteringReleased_;
    bool unregisteringHeld_ = false;
    std::size_t heldUnregisterings_ = 0;
    std::shared_ptr<FakeSimSurface> surface_;
    bool offersCallbacks_ = true;
    std::optional<SimUUID> token_;
    SimScreenCallbacks callbacks_;
};

// A device's IO client listing the ports a test gives it.
class FakeSimIO : public SimDeviceIO {
public:
    void setPorts(std::vector<SimIOPort> ports);
    int updates() const;

    std::vector<SimIOPort> ports() const override;
    void updatePorts() override;

private:
    mutable std::mutex mutex_;
    std::vector<SimIOPort> ports_;
    int updates_ = 0;
};

// A device's display: its IO client with one display port whose screen offers `surface`.
struct FakeSimDisplay {
    static constexpr const char* displayPortID = "com.apple.framebuffer.display";

    std::shared_ptr<FakeSimIO> io;
    std::string identifier;
    std::shared_ptr<FakeSimScreen> screen;
    std::shared_ptr<FakeSimSurface> surface;

    // Gives `device` an IO client whose ports list holds one display port offering a BGRA surface.
    static FakeSimDisplay install(FakeSimDevice& device, std::size_t width, std::size_t height,
                                  std::uint32_t surfaceID = 41);
    // A port with that identifier whose screen offers `surface` (nothing when null).
    static FakeSimDisplay makePort(std::string_view identifier, std::shared_ptr<FakeSimSurface> surface);
    // Replaces the IO client's port list.
    static void setPorts(FakeSimIO& io, const std::vector<FakeSimDisplay>& ports);

    void offer(std::shared_ptr<FakeSimSurface> next) const { screen->offer(std::move(next)); }
    void frame() const { screen->frame(); }
    void surfacesChanged() const { screen->surfacesChanged(); }
    bool registered() const { return screen->registered(); }
};

} // namespace obrisk
