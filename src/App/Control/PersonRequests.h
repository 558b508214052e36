#pragma once

// "An agent needs your help": a floating alert with the agent's message and Cancel and Done,
// waiting until the person presses one, the time-out runs out or the asking call is cancelled. It
// never fails; the answer says how it ended:
//
//   {"status": "done" | "cancelled" | "timedOut", "answered": status == "done"}
//
// It backs the device_request_person tool of every device kind, the person's approval before an
// agent removes a phone from the list, and the approval of an app data export.
//
//   auto requests = std::make_shared<PersonRequests>(&presenter, main.executor(), Clock::live(), selfTest);
//   JSONValue answer = co_await requests->ask(JSONValue::object({{"message", "Unlock the phone"}}), context);
//
// Alerts and their bookkeeping live on the main executor; `ask` may be awaited from any executor.
// Where nothing can put the alert in front of the person (no presenter, or one that reached no
// display) nobody was asked, so the request is refused at once in those words: an answer such as
// "cancelled" would say the person turned it down.

#include "App/Control/AlertPresenter.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "Runtime/JSONValue.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <stop_token>
#include <string>

namespace obrisk {

class PersonRequests : public std::enable_shared_from_this<PersonRequests> {
public:
    static constexpr std::string_view title = "An agent needs your help";
    static constexpr std::size_t messageLimit = 2000; // user-perceived characters
    static constexpr std::chrono::seconds defaultTimeout{60};
    static constexpr std::chrono::seconds longestTimeout{300};
    static constexpr std::string_view nobodyToAsk = "Nothing can ask the person for help right now.";

    // `presenter` may be null; it must outlive the requests.
    PersonRequests(AlertPresenter* presenter, Executor main, Clock& clock, bool selfTest);

    // Fails unavailable with nobodyToAsk when the alert cannot be shown.
    boost::asio::awaitable<JSONValue> ask(JSONValue arguments, CallContext context = {});

    // Requests whose alert is showing; read on the main executor.
    std::size_t pendingCount() const { return pending_.size(); }

    // The alert's text: the "message" string (else "Please check the device."), at most 2000
    // characters, then the passcode warning.
    static std::string bodyFor(const JSONValue& arguments);
    // "timeoutSeconds" as a whole number (else 60), kept within 1 to 300 seconds.
    static Clock::Duration timeoutFor(const JSONValue& arguments);
    static JSONValue answer(std::string_view status);

    // The app's one instance, installed by the control plane; null until then.
    static std::shared_ptr<PersonRequests> shared();
    static void install(std::shared_ptr<PersonRequests> requests);
    // Asks through the installed instance, as the devices' help utility and app data approval do;
    // while none is installed nobody can answer, so it is refused at once as ask refuses.
    static boost::asio::awaitable<JSONValue> askShared(JSONValue arguments, CallContext context = {});

private:
    struct Pending {
        OneShot<std::string> status;
        std::stop_source timer;
    };

    void open(const std::string& id, const JSONValue& arguments, OneShot<std::string> status);
    void finish(const std::string& id, std::string status);
    void post(std::function<void(PersonRequests&)> work);

    AlertPresenter* presenter_;
    Executor main_;
    Clock& clock_;
    bool selfTest_;
    std::map<std::string, Pending, std::less<>> pending_;
};

} // namespace obrisk
