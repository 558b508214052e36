/*
 * Decides whether an agent may control a device, asking the person when no grant covers it.
 * authorize and authorizeProject share authorizeOnStrand, which files a pending entry, shows the
 * request and suspends until the entry's one-shot answer is settled. Whichever comes first settles
 * it: answer, the time-out, a cancelled caller or beginDrain. The coroutine then takes the request
 * down and returns, recording a grant where one may be kept, or throws.
 */
#include "DeviceControl/Core/ControlGrants.h"

#include "DeviceControl/Protocol/ControlCallEvent.h"
#include "DeviceControl/Protocol/ControlErrors.h"

#include <boost/asio/post.hpp>

#include <stop_token>

namespace obrisk {

namespace {

ControlError notAllowed(const ControlDevice& device) {
    return ControlError::notGranted("The person hasn't allowed agent control of " + device.name + ".");
}

} // namespace

ControlGrants::ControlGrants(const Executor& executor, bool allowAllVirtual, Clock::Duration timeout,
                             Clock& clock)
    : Actor(executor), clock_(clock), timeout_(timeout), allowAll_(allowAllVirtual) { }

ControlGrants::~ControlGrants() = default;

boost::asio::awaitable<void> ControlGrants::setPresenter(Present present, Dismiss dismiss) {
    // The body captures nothing and receives self and its arguments as parameters, which are kept
    // in the coroutine's frame. Captures would be lost with the closure when this function
    // returns, before the body has finished. The other methods follow the same pattern.
    auto body = [](ControlGrants* self, Present present, Dismiss dismiss) -> boost::asio::awaitable<void> {
        self->present_ = std::move(present);
        self->dismiss_ = std::move(dismiss);
        // An empty presenter leaves waiting requests in place; they can still be answered, time
        // out, be cancelled or be drained.
        if (self->present_) {
            for (auto& [id, pending] : self->pending_) {
                self->present_(pending.request);
            }
        }
        co_return;
    };
    return run(body(this, std::move(present), std::move(dismiss)));
}

boost::asio::awaitable<void> ControlGrants::setAllowAllChange(AllowAllChange change) {
    auto body = [](ControlGrants* self, AllowAllChange change) -> boost::asio::awaitable<void> {
        self->onAllowAllChange_ = std::move(change);
        co_return;
    };
    return run(body(this, std::move(change)));
}

boost::asio::awaitable<std::vector<ControlGrants::Request>> ControlGrants::pendingRequests() {
    auto body = [](ControlGrants* self) -> boost::asio::awaitable<std::vector<Request>> {
        std::vector<Request> requests;
        for (auto& [id, pending] : self->pending_) {
            requests.push_back(pending.request);
        }
        co_return requests;
    };
    return run(body(this));
}

boost::asio::awaitable<bool> ControlGrants::allowsAllVirtual() {
    auto body = [](ControlGrants* self) -> boost::asio::awaitable<bool> { co_return self->allowAll_; };
    return run(body(this));
}

boost::asio::awaitable<void> ControlGrants::setAllowAllVirtual(bool allow) {
    auto body = [](ControlGrants* self, bool allow) -> boost::asio::awaitable<void> {
        // Switching this on does not settle requests already waiting, and switching it off leaves
        // the grants in allowed_ standing.
        self->allowAll_ = allow;
        if (self->onAllowAllChange_) {
            self->onAllowAllChange_(allow);
        }
        co_return;
    };
    return run(body(this, allow));
}

boost::asio::awaitable<void> ControlGrants::answer(std::string id, Answer answer) {
    auto body = [](ControlGrants* self, std::string id, Answer answer) -> boost::asio::awaitable<void> {
        self->settle(id, answer);
        co_return;
    };
    return run(body(this, std::move(id), answer));
}

boost::asio::awaitable<void> ControlGrants::revoke(std::string deviceID) {
    auto body = [](ControlGrants* self, std::string deviceID) -> boost::asio::awaitable<void> {
        // Takes back only the grant for this one device. While allowAll_ is on, grantedNow still
        // returns true for a virtual device.
        self->allowed_.erase(deviceID);
        co_return;
    };
    return run(body(this, std::move(deviceID)));
}

boost::asio::awaitable<void> ControlGrants::revokeAll() {
    auto body = [](ControlGrants* self) -> boost::asio::awaitable<void> {
        self->allowed_.clear();
        co_return;
    };
    return run(body(this));
}

boost::asio::awaitable<void> ControlGrants::beginDrain() {
    auto body = [](ControlGrants* self) -> boost::asio::awaitable<void> {
        self->draining_ = true;
        self->allowed_.clear();
        // The entries are moved out before any is settled, so nothing that runs as a result meets
        // a half-drained map. A time-out that fires later no longer finds its id and does nothing.
        auto pending = std::move(self->pending_);
        self->pending_.clear();
        for (auto& [id, entry] : pending) {
            entry.answer.settle(Answer::deny);
        }
        co_return;
    };
    return run(body(this));
}

boost::asio::awaitable<void> ControlGrants::endDrain() {
    auto body = [](ControlGrants* self) -> boost::asio::awaitable<void> {
        self->draining_ = false;
        co_return;
    };
    return run(body(this));
}

boost::asio::awaitable<bool> ControlGrants::isGranted(ControlDevice device) {
    auto body = [](ControlGrants* self, ControlDevice device) -> boost::asio::awaitable<bool> {
        co_return self->grantedNow(device);
    };
    return run(body(this, std::move(device)));
}

boost::asio::awaitable<void> ControlGrants::remember(ControlDevice device) {
    auto body = [](ControlGrants* self, ControlDevice device) -> boost::asio::awaitable<void> {
        // A grant arriving during a drain is ignored, or it would bring back what beginDrain has
        // just cleared.
        if (device.isVirtual() && !self->draining_) {
            self->allowed_.insert(device.id);
        }
        co_return;
    };
    return run(body(this, std::move(device)));
}

bool ControlGrants::grantedNow(const ControlDevice& device) const {
    // This test comes first so that allowAll_ cannot cover a physical device: with allowAll_ on,
    // an emulator gives true and a phone false.
    if (!device.isVirtual()) {
        return false;
    }
    return allowAll_ || allowed_.contains(device.id);
}

bool ControlGrants::settle(const std::string& id, Answer answer) {
    auto found = pending_.find(id);
    if (found == pending_.end()) {
        return false;
    }
    // The latch is copied because erase destroys the entry; the copy settles the same answer the
    // waiting coroutine holds. Erasing first means a second settle for this id finds nothing and
    // returns false, so the first answer wins.
    auto latch = found->second.answer;
    pending_.erase(found);
    latch.settle(answer);
    return true;
}

boost::asio::awaitable<void> ControlGrants::authorize(ControlDevice device, std::string client, bool isErase,
                                                      bool requirePrompt, CallContext context) {
    return run(authorizeOnStrand(std::move(device), std::move(client), isErase, requirePrompt, std::string(),
                                 std::move(context)));
}

boost::asio::awaitable<void> ControlGrants::authorizeProject(ControlDevice device, std::string client,
                                                             std::string project, CallContext context) {
    // The true is requirePrompt, which makes authorizeOnStrand pass over remembered grants.
    return run(authorizeOnStrand(std::move(device), std::move(client), false, true, std::move(project),
                                 std::move(context)));
}

boost::asio::awaitable<void> ControlGrants::authorizeOnStrand(ControlDevice device, std::string client,
                                                              bool isErase, bool requirePrompt,
                                                              std::string project, CallContext context) {
    if (draining_) {
        throw ControlError::unavailable("Device connections are being disconnected.");
    }
    if (!isErase && !requirePrompt && grantedNow(device)) {
        co_return;
    }
    // Without a presenter the request could not be seen, so the call fails at once instead of
    // waiting for the time-out.
    if (!present_) {
        if (!project.empty()) {
            throw ControlError::notGranted(project +
                                           " isn't in a folder added to the Build panel, and nothing can ask "
                                           "the person about building it right now.");
        }
        throw ControlError::notGranted("Nothing can ask the person about " + device.name + " right now.");
    }

    Request request{newControlUUID(), device, std::move(client), isErase, std::move(project)};
    OneShot<Answer> answer;
    // Filed before present_ is called, so that even an immediate answer finds the entry.
    pending_.emplace(request.id, Pending{request, answer});

    // Both the time-out and a cancelled caller settle the request as deny, on the strand, unless
    // something else settled it first.
    auto strand = this->strand();
    std::weak_ptr<bool> alive = alive_;
    // This may be called from a thread outside the strand, so it only posts. The posted step
    // checks alive before it touches the object, and carries its own copy of the id.
    auto settleLater = [this, strand, alive, id = request.id] {
        boost::asio::post(strand, [this, alive, id] {
            if (alive.lock()) {
                settle(id, Answer::deny);
            }
        });
    };
    std::stop_source timeoutStop;
    clock_.sleepAsync(timeout_, timeoutStop.get_token(), [settleLater](bool elapsed) {
        // A sleep ended by timeoutStop has not elapsed and must not settle anything.
        if (elapsed) {
            settleLater();
        }
    });
    // If the caller is already cancelled, the callback runs right here, inside the constructor.
    // The posted deny still waits for the strand, so it takes effect once this coroutine suspends.
    std::stop_callback onCancel(context.stopToken(), settleLater);

    present_(request);
    Answer given = co_await answer.value();
    // Every outcome passes here: the timer is stopped and the request is taken down, also when
    // nobody answered it.
    timeoutStop.request_stop();
    if (dismiss_) {
        dismiss_(request.id);
    }
    // Must come before the answer is read. Cancelling settles the request as deny, which would
    // otherwise be reported as the person's refusal; an allow that crossed with a cancel is not
    // remembered either.
    context.throwIfCancelled();

    switch (given) {
    case Answer::allow:
        // For an erase, a physical device or a project the call still succeeds, but nothing is
        // stored, so the next one asks again.
        if (device.isVirtual() && !isErase && request.project.empty()) {
            allowed_.insert(device.id);
        }
        break;
    case Answer::allowAllVirtual:
        // Given for a physical device or a project, this answer allows the present call and leaves
        // allowAll_ as it was.
        if (device.isVirtual() && request.project.empty()) {
            allowAll_ = true;
            if (onAllowAllChange_) {
                onAllowAllChange_(true);
            }
        }
        break;
    // A time-out and a drain also arrive as deny, so they give the same error as a refusal.
    case Answer::deny:
        if (!request.project.empty()) {
            throw ControlError::notGranted("The person hasn't allowed building " + request.project + " on " +
                                           device.name + ".");
        }
        throw notAllowed(device);
    }
}

} // namespace obrisk
