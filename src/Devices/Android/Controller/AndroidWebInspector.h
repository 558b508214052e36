#pragma once

// The one way to the inspectable web pages of one Android device: Chrome and its channels, other
// browsers that open a DevTools socket, and apps' web views. It finds the device's DevTools
// sockets, forwards each to a loopback port with adb, reads every socket's page list, keeps the last
// list briefly, attaches one DevTools connection per page on demand (recording its console and
// requests from then on), keeps at most four, and removes its forwards and connections at close().
//
//   auto web = AndroidWebInspector::make(executor, AndroidWebInspector::Device::live(shell, executor));
//   auto pages = co_await web->pages(0s);                      // always read afresh
//   auto page = co_await web->resolve(pageId);                 // cached up to 5 s (1 s for the default)
//   auto attached = co_await web->attachment(page);            // connection and recorder
//   co_await web->close();
//
// Forwards are the device's shared state: every forward made is remembered (InspectorForwards), the
// first page list removes those an earlier run of the app left behind (and only those: a forward the
// person made stays), and a forward a call in flight makes after close() is removed at once, so none
// outlives the inspector.

#include "DeviceControl/Protocol/ControlWebTypes.h"
#include "Devices/Web/CDPConnection.h"
#include "Devices/Web/DevToolsTarget.h"
#include "Devices/Web/WebPageRecorder.h"
#include "Runtime/Actor.h"
#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class AndroidShell;
class InspectorForwards;

class AndroidWebInspector : public Actor, public std::enable_shared_from_this<AndroidWebInspector> {
public:
    static constexpr std::string_view endedText = "This device's session has ended.";
    static constexpr std::size_t attachedLimit = 4;

    // What the inspector needs of the device and the network; the live form binds the device's
    // shell and adb (8 s each), the loopback GET (3 s) and the page WebSocket.
    struct Device {
        std::string serial;
        std::function<boost::asio::awaitable<std::string>(std::string line)> shell;
        std::function<boost::asio::awaitable<std::string>(std::vector<std::string> arguments)> adb;
        std::function<boost::asio::awaitable<std::string>(std::uint16_t port, std::string path)> get;
        std::function<std::shared_ptr<CDPTransport>(std::uint16_t port, std::string target)> connect;
        // Where the forwards made are remembered for a later run; none: nothing is remembered and no
        // leftover is removed. The live form takes the app's one record.
        InspectorForwards* forwards = nullptr;

        static Device live(const AndroidShell& shell, const Executor& executor);
    };

    struct Attachment {
        std::shared_ptr<CDPConnection> connection;
        std::shared_ptr<WebPageRecorder> recorder;
    };

    static std::shared_ptr<AndroidWebInspector> make(const Executor& executor, Device device,
                                                     Clock& clock = Clock::live());
    AndroidWebInspector(const Executor& executor, Device device, Clock& clock);

    boost::asio::awaitable<std::vector<ControlWebPage>> pages(Clock::Duration maxAge);
    boost::asio::awaitable<ControlWebPage> resolve(std::optional<std::string> pageID);
    boost::asio::awaitable<Attachment> attachment(ControlWebPage page);
    boost::asio::awaitable<void> close();

    // Browser names by package, for a socket whose process has no name.
    static std::optional<std::string> knownBrowser(std::string_view package);

private:
    struct Forward {
        std::optional<std::uint16_t> port;
        std::exception_ptr error;
    };
    // One forward being made or made; `number` tells a forward from a later one of the same socket.
    struct Forwarding {
        OneShot<Forward> task;
        std::uint64_t number = 0;
    };
    struct Attaching {
        std::optional<Attachment> attachment;
        std::exception_ptr error;
    };
    struct Cached {
        std::vector<ControlWebPage> pages;
        Clock::TimePoint at;
    };

    boost::asio::awaitable<std::vector<ControlWebPage>> pagesOnStrand(Clock::Duration maxAge);
    boost::asio::awaitable<ControlWebPage> resolveOnStrand(std::optional<std::string> pageID);
    boost::asio::awaitable<Attachment> attachmentOnStrand(ControlWebPage page);
    boost::asio::awaitable<void> closeOnStrand();

    boost::asio::awaitable<std::uint16_t> port(std::string socket);
    boost::asio::awaitable<void> makeForward(std::string socket, OneShot<Forward> task);
    boost::asio::awaitable<void> removeForward(std::string socket);
    // Removes the forward at `port` and, once it is gone, forgets it as `maker`'s (this process's
    // when absent).
    boost::asio::awaitable<void> removePort(std::uint16_t port, std::optional<pid_t> maker = std::nullopt);
    boost::asio::awaitable<void> sweepLeftovers();
    boost::asio::awaitable<void> remember(std::uint16_t port, std::string socket);
    boost::asio::awaitable<DevToolsTarget::Version> version(std::string socket, std::uint16_t port);
    boost::asio::awaitable<Attachment> connect(DevToolsPageID id);
    boost::asio::awaitable<void> detach(std::string pageID);
    void touch(const std::string& pageID);

    Executor executor_;
    Device device_;
    Clock& clock_;
    std::map<std::string, Forwarding> forwards_;
    std::uint64_t forwardsMade_ = 0;
    std::map<std::string, DevToolsTarget::Version> versions_;
    std::map<std::string, Attachment> attached_;
    std::map<std::string, OneShot<Attaching>> attaching_;
    std::list<std::string> recency_; // least recently used first
    std::optional<Cached> cached_;
    bool swept_ = false;
    bool closed_ = false;
};

} // namespace obrisk
