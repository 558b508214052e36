#include "App/Control/PersonRequests.h"

#include "DeviceControl/Protocol/ControlCallEvent.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/TextRules.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <mutex>

namespace obrisk {

namespace personrequest_detail {

std::mutex installed;
std::shared_ptr<PersonRequests> instance;

// How a request ends when its alert never reached the person; never an answer's status.
constexpr std::string_view unshown = "unshown";

[[noreturn]] void refuse() {
    throw ControlError::unavailable(std::string(PersonRequests::nobodyToAsk));
}

} // namespace personrequest_detail

PersonRequests::PersonRequests(AlertPresenter* presenter, Executor main, Clock& clock, bool selfTest)
    : presenter_(presenter), main_(std::move(main)), clock_(clock), selfTest_(selfTest) { }

std::shared_ptr<PersonRequests> PersonRequests::shared() {
    std::lock_guard lock(personrequest_detail::installed);
    return personrequest_detail::instance;
}

void PersonRequests::install(std::shared_ptr<PersonRequests> requests) {
    std::lock_guard lock(personrequest_detail::installed);
    personrequest_detail::instance = std::move(requests);
}

boost::asio::awaitable<JSONValue> PersonRequests::askShared(JSONValue arguments, CallContext context) {
    std::shared_ptr<PersonRequests> requests = shared();
    if (!requests) {
        personrequest_detail::refuse();
    }
    co_return co_await requests->ask(std::move(arguments), std::move(context));
}

std::string PersonRequests::bodyFor(const JSONValue& arguments) {
    const JSONValue* given = arguments["message"];
    const std::string* text = given ? given->asString() : nullptr;
    std::string message = text ? firstGraphemes(*text, messageLimit) : "Please check the device.";
    return message + "\n\nRespond on the device yourself. Never share a device passcode with the agent.";
}

Clock::Duration PersonRequests::timeoutFor(const JSONValue& arguments) {
    const JSONValue* given = arguments["timeoutSeconds"];
    std::int64_t seconds = defaultTimeout.count();
    if (auto whole = given ? given->asInt() : std::nullopt) {
        seconds = std::clamp<std::int64_t>(*whole, 1, longestTimeout.count());
    }
    return std::chrono::seconds(seconds);
}

JSONValue PersonRequests::answer(std::string_view status) {
    return JSONValue::object({{"status", std::string(status)}, {"answered", status == "done"}});
}

void PersonRequests::post(std::function<void(PersonRequests&)> work) {
    boost::asio::post(main_, [self = shared_from_this(), work = std::move(work)] { work(*self); });
}

boost::asio::awaitable<JSONValue> PersonRequests::ask(JSONValue arguments, CallContext context) {
    std::string id = newControlUUID();
    OneShot<std::string> status;
    post([id, arguments = std::move(arguments), status](PersonRequests& self) {
        self.open(id, arguments, status);
    });
    // Posted after the opening, so a call cancelled before its alert shows still hides it.
    std::stop_callback onCancel(context.stopToken(), [this, id] {
        post([id](PersonRequests& self) { self.finish(id, "cancelled"); });
    });
    std::string ended = co_await status.value();
    if (ended == personrequest_detail::unshown) {
        personrequest_detail::refuse();
    }
    co_return answer(ended);
}

void PersonRequests::open(const std::string& id, const JSONValue& arguments, OneShot<std::string> status) {
    if (!presenter_) {
        status.settle(std::string(personrequest_detail::unshown));
        return;
    }
    Pending& pending = pending_.emplace(id, Pending{status, {}}).first->second;
    std::weak_ptr<PersonRequests> weak = weak_from_this();
    AlertRequest alert{id, std::string(title), bodyFor(arguments), {"Cancel", "Done"}, selfTest_};
    presenter_->show(std::move(alert), [weak, id](std::size_t button) {
        if (auto self = weak.lock()) {
            self->finish(id, button == AlertPresenter::notShown ? std::string(personrequest_detail::unshown)
                             : button == 1                      ? "done"
                                                                : "cancelled");
        }
    });
    clock_.sleepAsync(timeoutFor(arguments), pending.timer.get_token(), [weak, id](bool elapsed) {
        auto self = weak.lock();
        if (elapsed && self) {
            self->post([id](PersonRequests& requests) { requests.finish(id, "timedOut"); });
        }
    });
}

void PersonRequests::finish(const std::string& id, std::string status) {
    auto found = pending_.find(id);
    if (found == pending_.end()) {
        return; // already answered: only the first way out counts
    }
    Pending pending = std::move(found->second);
    pending_.erase(found);
    pending.timer.request_stop();
    presenter_->close(id);
    pending.status.settle(std::move(status));
}

} // namespace obrisk
