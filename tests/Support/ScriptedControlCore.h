#pragma once

// A control core that answers from a script, for exercising the control socket without devices.

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlMeter.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace obrisk::testing {

// Calls wait here until the test lets them go, or until they are cancelled.
class Hold {
public:
    // Throws Cancelled when the context is cancelled first.
    boost::asio::awaitable<void> wait(CallContext context);
    // Lets the oldest `count` waiters go.
    void release(std::size_t count = 1);
    // Blocks until `count` calls wait here.
    void waitForWaiters(std::size_t count);

private:
    struct Waiter;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

class ScriptedControlCore : public ControlCoreInterface {
public:
    using Handler = std::function<boost::asio::awaitable<ControlReply>(
        ControlClientID client, std::optional<JSONValue> params, ControlMeter& meter, CallContext context)>;

    // Unscripted methods fail as unknown, as the real router does.
    void on(std::string method, Handler handler);
    // Calls of `method` are foreseen to answer with `bytes` of pictures.
    void foresee(std::string method, std::size_t bytes);
    // New clients wait at `hold` before they are added (registration made slow).
    void holdAdmissions(Hold& hold);

    // What happened, in order: "add 1", "call 1 m", "done 1 m", "failed 1 m cancelled", "remove 1".
    std::vector<std::string> events() const;
    // Blocks until an event equal to `event` has been recorded.
    void waitForEvent(const std::string& event);

    boost::asio::awaitable<ControlClientID> addClient() override;
    boost::asio::awaitable<void> removeClient(ControlClientID client) override;
    boost::asio::awaitable<ControlReply> handle(ControlClientID client, std::string method,
                                                std::optional<JSONValue> params, ControlMeter& meter,
                                                CallContext context) override;
    std::size_t foreseenReplyBytes(ControlClientID, std::string_view method,
                                   const std::optional<JSONValue>&) const override;

private:
    void record(std::string event);

    mutable std::mutex mutex_;
    std::condition_variable recorded_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, std::size_t, std::less<>> foreseen_;
    std::vector<std::string> events_;
    ControlClientID nextClient_ = 1;
    Hold* admissions_ = nullptr;
};

// Replies to hello as the app does: protocol, tools, pid and, when given, the build.
ControlReply helloReply(const std::optional<std::string>& build);

} // namespace obrisk::testing
