#pragma once

// An in-process, scriptable simulator runtime for unit tests: objects that answer exactly the
// selectors a test gives them, surfaces whose seed a test moves during a copy, message connections
// whose barrier answers, fails or stays silent, and a record of everything sent.
//
//   FakeSimPlatform platform;
//   FakeSimRuntime runtime = FakeSimRuntime::install(platform, "/Dev");   // a loadable runtime
//   auto device = runtime.addDevice(udid, 3);                             // booted
//   device->method("lookup:error:", [](const SimValue::List&) { return SimCallResult{SimValue(7)}; });
//   FakeSimDisplay display = FakeSimDisplay::install(*device, 1170, 2532); // io client, port, surface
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

class FakeSimObject : public SimObject {
public:
    using Handler = std::function<SimCallResult(const SimValue::List&)>;

    // A property the object answers (as a selector) and reads by key.
    FakeSimObject& property(std::string key, SimValue value);
    // A property whose value is asked of `getter` at each read.
    FakeSimObject& computed(std::string key, std::function<SimValue()> getter);
    FakeSimObject& removeProperty(std::string_view key);
    // A method the object answers and implements.
    FakeSimObject& method(std::string selector, Handler handler);
    // A method whose call always answers `result`.
    FakeSimObject& returns(std::string selector, SimValue result, std::optional<std::string> error = {});
    FakeSimObject& removeMethod(std::string_view selector);
    // The object answers `selector` but its class carries no implementation of it.
    FakeSimObject& withoutImplementation(std::string selector);

    bool responds(std::string_view selector) const override;
    bool implements(std::string_view selector) const override;
    SimValue read(std::string_view key) const override;
    SimCallResult call(std::string_view selector, const SimValue::List& arguments) override;

    // Selectors called so far, in order, and the arguments of each call.
    std::vector<std::string> calls() const;
    std::vector<SimValue::List> argumentsOf(std::string_view selector) const;
    int callCount(std::string_view selector) const;
    int readCount(std::string_view key) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, SimValue, std::less<>> properties_;
    std::map<std::string, std::function<SimValue()>, std::less<>> getters_;
    std::map<std::string, Handler, std::less<>> methods_;
    std::set<std::string, std::less<>> unimplemented_;
    std::vector<std::pair<std::string, SimValue::List>> calls_;
    mutable std::map<std::string, int, std::less<>> reads_;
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
    mutable std::atomic<bool> armed_{false};
};

// A message connection whose replies a test scripts.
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
    void send(const SimMessage& message) override;
    void sendWithReply(const SimMessage& message, ReplyHandler reply) override;
    void cancel() override;

    // Messages sent without a reply handler, in order.
    std::vector<SimMessage> sent() const;
    // Messages sent with a reply handler, in order.
    std::vector<SimMessage> sentWithReply() const;
    bool isActive() const;
    bool isCancelled() const;
    // Blocks until at least `count` messages were sent without a reply handler (or 5 s pass).
    bool waitForSent(std::size_t count) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Barrier mode_ = Barrier::answer;
    EventHandler events_;
    std::vector<SimMessage> sent_;
    std::vector<SimMessage> withReply_;
    std::vector<ReplyHandler> pending_;
    bool active_ = false;
    bool cancelled_ = false;
};

// The legacy route's message builders: touch messages of `touchSize` bytes, button and usage
// messages of `buttonSize` bytes; each remembers what built it.
class FakeIndigoFunctions : public SimIndigoFunctions {
public:
    struct Event : SimHIDEvent {
        bool finger = false;
        SimDigitizerEventFields digitizer;
        SimFingerEventFields fingerFields;
        std::vector<std::shared_ptr<const Event>> children;
    };
    struct Built {
        std::string kind; // "touch", "button", "usage"
        SimDigitizerEventFields touch;
        std::size_t fingers = 0;
        std::uint32_t code = 0, direction = 0, target = 0, page = 0, usage = 0, state = 0;
    };

    explicit FakeIndigoFunctions(std::size_t touchSize = 272, std::size_t buttonSize = 112);

    std::shared_ptr<SimHIDEvent> createDigitizerEvent(const SimDigitizerEventFields& fields) override;
    std::shared_ptr<SimHIDEvent> createDigitizerFingerEvent(const SimFingerEventFields& fields) override;
    void appendEvent(SimHIDEvent& parent, const SimHIDEvent& child, std::uint32_t options) override;
    std::optional<Message> messageForTrackpadEvent(const SimHIDEvent& event) override;
    std::optional<Message> messageForButton(std::uint32_t code, std::uint32_t direction,
                                            std::uint32_t target) override;
    std::optional<Message> messageForHIDArbitrary(std::uint32_t target, std::uint32_t page,
                                                  std::uint32_t usage, std::uint32_t state) override;

    std::vector<Built> built() const;

private:
    Message stamped(std::size_t size, std::size_t index) const;

    std::size_t touchSize_, buttonSize_;
    mutable std::mutex mutex_;
    std::vector<Built> built_;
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
    void addClass(std::string name, std::shared_ptr<SimObject> object);
    void addSymbol(std::string name);
    void removeSymbol(std::string_view name);
    // The connection handed out for a port; ports without one get nothing.
    void setConnection(std::uint32_t port, std::shared_ptr<SimMessageConnection> connection);
    void setIndigo(std::shared_ptr<SimIndigoFunctions> functions);
    void setHostTime(std::uint64_t time);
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
    std::shared_ptr<SimObject> classNamed(std::string_view name) const override;
    bool hasSymbol(std::string_view name) const override;
    std::shared_ptr<SimMessageConnection> connectionForPort(std::uint32_t port) override;
    std::shared_ptr<SimIndigoFunctions> indigoFunctions() override;
    std::uint64_t hostTime() const override;
    int sendPortMessage(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout) override;
    std::string portErrorText(int code) const override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> environment_;
    std::map<std::string, std::string, std::less<>> links_;
    std::set<std::string, std::less<>> files_;
    std::map<std::string, bool, std::less<>> loadable_;
    std::map<std::string, int, std::less<>> loads_;
    std::map<std::string, std::shared_ptr<SimObject>, std::less<>> classes_;
    std::set<std::string, std::less<>> symbols_;
    std::map<std::uint32_t, std::shared_ptr<SimMessageConnection>> connections_;
    int connectionRequests_ = 0;
    std::shared_ptr<SimIndigoFunctions> indigo_;
    std::uint64_t hostTime_ = 1000;
    int portResult_ = 0;
    std::map<int, std::string> portTexts_;
    std::vector<std::vector<std::uint8_t>> portMessages_;
    std::vector<std::chrono::milliseconds> portTimeouts_;
};

// A loadable runtime with its service class, context and default device set.
struct FakeSimRuntime {
    static constexpr const char* coreSimulatorPath =
        "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator";

    std::shared_ptr<FakeSimObject> serviceClass;
    std::shared_ptr<FakeSimObject> context;
    std::shared_ptr<FakeSimObject> deviceSet;

    // Makes CoreSimulator loadable, puts SimulatorKit under `developerDir`'s shared frameworks,
    // points DEVELOPER_DIR at it and installs the service class, context and an empty device set.
    static FakeSimRuntime install(FakeSimPlatform& platform, const std::string& developerDir);

    // Appends a device with that identifier and state to the default set.
    std::shared_ptr<FakeSimObject> addDevice(const SimUUID& udid, std::int64_t state = 3);
    std::shared_ptr<FakeSimObject> addDevice(std::string_view udid, std::int64_t state = 3);
    // Appends any object (a device without a readable UDID, say).
    void addObject(std::shared_ptr<SimObject> object);

private:
    std::shared_ptr<std::vector<std::shared_ptr<SimObject>>> devices_;
};

// A device's display: its IO client with one display port whose descriptor offers `surface`.
struct FakeSimDisplay {
    static constexpr const char* displayPortID = "com.apple.framebuffer.display";

    std::shared_ptr<FakeSimObject> io;
    std::shared_ptr<FakeSimObject> port;
    std::shared_ptr<FakeSimObject> descriptor;
    std::shared_ptr<FakeSimSurface> surface;

    // Gives `device` an `io` client whose ports list holds one display port offering a BGRA surface.
    static FakeSimDisplay install(FakeSimObject& device, std::size_t width, std::size_t height,
                                  std::uint32_t surfaceID = 41);
    // A port object with that identifier whose descriptor offers `surface` (nothing when null).
    static FakeSimDisplay makePort(std::string_view identifier, std::shared_ptr<FakeSimSurface> surface);
    // Replaces the io client's port list.
    static void setPorts(FakeSimObject& io, const std::vector<FakeSimDisplay>& ports);

    // What the descriptor offers from now on (nullptr: no surface).
    void offer(std::shared_ptr<FakeSimSurface> next);
    // Fire the registered callbacks, as the simulator does on its own thread.
    void frame() const;
    void surfacesChanged() const;
    bool registered() const;

    struct Callbacks;
    std::shared_ptr<Callbacks> callbacks;

private:
    void fire(SimCallback Callbacks::*which) const;
};

} // namespace obrisk
