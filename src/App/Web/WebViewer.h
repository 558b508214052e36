#pragma once

// One page's session: the device it watches, the phase of watching, who drives the device, its
// stream, its input and its element trees. Messages from the page are dispatched here on the
// session's own strand; the hub (main executor) is reached by hopping there and back.
//
//   WebViewer::attach(connection, hub);   // from the server's queue; the session starts on main
//
// Watching and streaming live in WebViewerWatch.cpp, input and take-over in WebViewerInput.cpp,
// point-and-prompt in WebViewerPoint.cpp.
//
// Heavy: pulls Boost.Asio's coroutines; include it only in the browser viewer's own sources.

#include "App/Web/WebCodec.h"
#include "App/Web/WebDevice.h"
#include "App/Web/WebMessages.h"
#include "App/Web/WebTree.h"
#include "Runtime/Actor.h"
#include "Runtime/Await.h"
#include "Runtime/Clock.h"
#include "Runtime/MainExecutor.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class WebConnection;
class WebHub;
class WebStream;
class WebFrameSource;
class WebInputQueue;

enum class WebAccess;

// Holds a page's one question open: set on construction, cleared by end() or on leaving scope.
class AskingTurn {
public:
    explicit AskingTurn(bool& asking) : asking_(&asking) { *asking_ = true; }
    ~AskingTurn() { end(); }
    AskingTurn(const AskingTurn&) = delete;
    AskingTurn& operator=(const AskingTurn&) = delete;
    void end() {
        if (asking_ != nullptr) {
            *asking_ = false;
            asking_ = nullptr;
        }
    }

private:
    bool* asking_;
};

class WebViewer : public Actor, public std::enable_shared_from_this<WebViewer> {
public:
    // Starts the session for an upgraded connection: on the main executor it takes the hub's next
    // viewer id, registers the session's listener and begins it. Returns at once.
    static void attach(std::shared_ptr<WebConnection> connection, std::shared_ptr<WebHub> hub);

    WebViewer(std::shared_ptr<WebHub> hub, std::shared_ptr<WebConnection> connection, std::uint64_t viewerID);
    ~WebViewer() override;

    std::uint64_t viewerID() const { return viewerID_; }

    // On the strand.
    void begin(std::vector<WebAgentStatus> agents);
    boost::asio::awaitable<void> receive(std::string text);
    // Sends one message, or nothing once closed or when it cannot be encoded.
    void send(const JSONValue& message);
    void fail(std::string_view message);
    void sendState();
    boost::asio::awaitable<void> closed();

    // Hub notices, on the strand.
    void driverChanged(const std::string& device, const std::string& driver);
    void agentsChanged(std::vector<WebAgentStatus> agents);

    // Watch (WebViewerWatch.cpp).
    boost::asio::awaitable<void> refreshDevices();
    boost::asio::awaitable<void> subscribe(std::optional<std::string> id, WebCodec codec);
    boost::asio::awaitable<void> leaveDevice();
    void startStream(std::unique_ptr<WebFrameSource> source, WebCodec codec);
    void stopStream();
    // "ack", "key" and "pause" for the running stream, if any.
    void streamAck();
    void streamWantsKey();
    void streamPause(bool paused);

    // Puts one question to the person in the window; a closed page withdraws it (answer no).
    boost::asio::awaitable<bool> askPerson(WebDevice device, WebAccess access);

    // Input (WebViewerInput.cpp).
    void startInput();
    boost::asio::awaitable<void> takeOver();
    boost::asio::awaitable<void> releaseControl();
    boost::asio::awaitable<void> input(const WebInbound& message);

    // Point and prompt (WebViewerPoint.cpp).
    boost::asio::awaitable<void> requestTree();
    void select(const WebInbound& message);
    boost::asio::awaitable<void> prompt(const WebInbound& message);

    // Runs `work` on the main executor and resumes on the strand with its result.
    template <class F>
    auto onMain(F work) -> boost::asio::awaitable<decltype(work())> {
        using Result = decltype(work());
        MainExecutor& main = mainExecutor();
        std::shared_ptr<WebHub> hub = hub_;
        if constexpr (std::is_void_v<Result>) {
            auto post = [&main, &work, &hub](Resolver<bool> done) {
                main.post([work = std::move(work), done, hub]() mutable {
                    if (hubClosed(*hub)) {
                        return; // the viewer's pool has ended this wait already
                    }
                    work();
                    done(true);
                });
            };
            co_await awaitCallback<bool>(std::move(post));
        } else {
            auto post = [&main, &work, &hub](Resolver<Result> done) {
                main.post([work = std::move(work), done, hub]() mutable {
                    if (!hubClosed(*hub)) {
                        done(work());
                    }
                });
            };
            co_return co_await awaitCallback<Result>(std::move(post));
        }
    }

protected:
    static bool hubClosed(const WebHub& hub);
    MainExecutor& mainExecutor() const;
    Clock& clock() const;

public:
    // Session state, touched only on the strand.
    std::shared_ptr<WebHub> hub_;
    std::shared_ptr<WebConnection> connection_;
    std::uint64_t viewerID_;
    std::optional<WebDevice> device_;
    std::string phase_ = "none";
    std::optional<WebCodec> codec_;
    std::shared_ptr<WebStream> stream_;
    std::stop_source streamStop_;
    std::stop_source refreshStop_;
    std::optional<std::vector<WebDevice>> lastDevices_;
    std::vector<WebAgentStatus> agents_;
    std::optional<Clock::TimePoint> askedAt_;
    bool isAsking_ = false;
    std::stop_source askStop_;
    bool controlDenied_ = false;
    bool isClosed_ = false;
    std::string driver_ = "none";
    std::shared_ptr<WebInputQueue> inputQueue_;
    std::stop_source inputStop_;
    std::map<std::int64_t, WebTree> trees_;
    std::int64_t nextSnapshot_ = 1;
    bool isSnapshotting_ = false;
    std::optional<Clock::TimePoint> lastPromptAt_;
};

} // namespace obrisk
