#pragma once

// The person's approvals of agent control, per device. `authorize` returns at once when a
// remembered grant covers the device, and otherwise shows a request to the person through the
// presenter and waits for the answer, at most `timeout`. Only simulators and emulators are ever
// remembered, and never for an erase: physical phones and erasing ask every time.
//
// An actor: its state is touched only on its own strand.
//
//   auto grants = std::make_shared<ControlGrants>(executor, false, 120s, Clock::live());
//   grants->callSync(grants->setPresenter(show, takeDown));
//   co_await grants->authorize(device, "An agent (agent, pid 42)", false, false, context);
//
// Heavy: pulls Boost.Asio's strand (Runtime/Actor.h).

#include "DeviceControl/Protocol/ControlDevice.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

class ControlGrants : public Actor {
public:
    struct Request {
        std::string id{}; // UUID text, fresh for each request
        ControlDevice device{};
        std::string client{}; // the agent's label as the core shows it
        bool isErase = false;
        // A project folder the agent wants to build and run that the person has not added to the
        // build workspace: asked every time, and an allow covers that one call only.
        std::string project{};
        bool operator==(const Request&) const = default;
    };
    enum class Answer { allow, allowAllVirtual, deny };

    // Both are called on the grants' strand and must hand their work to the presenter's own
    // thread without waiting for the person.
    using Present = std::function<void(const Request&)>;
    using Dismiss = std::function<void(const std::string& id)>;
    using AllowAllChange = std::function<void(bool)>;

    ControlGrants(const Executor& executor, bool allowAllVirtual, Clock::Duration timeout, Clock& clock);
    ~ControlGrants() override;

    // Stores both and shows every request already pending.
    boost::asio::awaitable<void> setPresenter(Present present, Dismiss dismiss);
    boost::asio::awaitable<void> setAllowAllChange(AllowAllChange change);
    boost::asio::awaitable<std::vector<Request>> pendingRequests();
    boost::asio::awaitable<bool> allowsAllVirtual();
    boost::asio::awaitable<void> setAllowAllVirtual(bool allow);
    // Settles a pending request; unknown or settled ids are ignored.
    boost::asio::awaitable<void> answer(std::string id, Answer answer);
    boost::asio::awaitable<void> revoke(std::string deviceID);
    boost::asio::awaitable<void> revokeAll();
    // Disconnect-all: refuse everything, forget the one-by-one grants, deny every pending request.
    boost::asio::awaitable<void> beginDrain();
    boost::asio::awaitable<void> endDrain();
    boost::asio::awaitable<bool> isGranted(ControlDevice device);
    // Remembers a grant the person gave in another form: the pool's new device, allowed before it
    // existed. Only simulators and emulators.
    boost::asio::awaitable<void> remember(ControlDevice device);

    // Returns when agent control is allowed. Fails unavailable while draining, notGranted when no
    // presenter can ask or the person did not allow it (denied, timed out, drained), and with
    // Cancelled when the caller's context was cancelled while it waited.
    boost::asio::awaitable<void> authorize(ControlDevice device, std::string client, bool isErase,
                                           bool requirePrompt, CallContext context);
    // Returns when the person lets the agent build and run `project` on the device, asking every
    // time (nothing is remembered, an earlier grant of the device does not cover it); fails as
    // authorize does.
    boost::asio::awaitable<void> authorizeProject(ControlDevice device, std::string client,
                                                  std::string project, CallContext context);

private:
    struct Pending {
        Request request;
        OneShot<Answer> answer;
    };

    boost::asio::awaitable<void> authorizeOnStrand(ControlDevice device, std::string client, bool isErase,
                                                   bool requirePrompt, std::string project,
                                                   CallContext context);
    bool grantedNow(const ControlDevice& device) const;
    // Removes a pending request and settles it; false when it was already settled.
    bool settle(const std::string& id, Answer answer);

    Clock& clock_;
    Clock::Duration timeout_;
    bool draining_ = false;
    bool allowAll_;
    std::set<std::string, std::less<>> allowed_;
    std::map<std::string, Pending, std::less<>> pending_;
    Present present_;
    Dismiss dismiss_;
    AllowAllChange onAllowAllChange_;
    // Outlives pending callbacks that fire after the grants are gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace obrisk
