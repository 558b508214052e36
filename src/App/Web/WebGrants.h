#pragma once

// Consent: a browser never sees a phone's screen or touches any device without the person at
// this machine saying yes in the app's own window. WindowGrants decides whether to ask, asks one
// question at a time, and remembers what may be remembered: control of a simulator or emulator
// for the rest of that device's live session. Phones are asked every time; a refusal is never
// remembered here.
//
//   WindowGrants grants(asker);
//   bool ok = co_await grants.authorize(device, WebAccess::control, page.get_token());   // main executor
//
// A page that closes withdraws its question: a waiting one is dropped, a shown one is taken off
// the window, and either answers no.
//
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Web/WebDevice.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>

namespace obrisk {

enum class WebAccess { view, control };

class WebGrantAsking {
public:
    virtual ~WebGrantAsking() = default;
    // Runs on the main executor; true when the browser may go on. A stop on `withdrawn` (from any
    // thread) ends the question with no.
    virtual boost::asio::awaitable<bool> authorize(WebDevice device, WebAccess access,
                                                   std::stop_token withdrawn) = 0;
};

// The question as the person sees it.
struct WebGrantQuestion {
    std::string message;
    std::string informative;

    static WebGrantQuestion of(const WebDevice& device, WebAccess access);
};

class WindowGrants final : public WebGrantAsking {
public:
    // Shows one question on the stage window and answers exactly once (false when there is no
    // stage window, or after 120 s without an answer). Called on the main executor. Returns what
    // takes the question off the window unanswered (it then answers false); may be empty.
    using Asker =
        std::function<std::function<void()>(const WebDevice&, WebAccess, std::function<void(bool)> answer)>;

    explicit WindowGrants(Asker asker);

    boost::asio::awaitable<bool> authorize(WebDevice device, WebAccess access,
                                           std::stop_token withdrawn) override;

    // When it answers true, control of simulators and emulators is allowed without asking.
    std::function<bool()> allowAllVirtual = [] { return false; };

    static std::string key(const WebDevice& device);

private:
    // The questions in flight, shared with the withdrawals that reach it from other threads.
    struct Line {
        struct Waiter {
            std::uint64_t ticket;
            std::function<void(bool)> resume; // true: look again; false: withdrawn
        };
        bool showing = false;
        std::uint64_t showingTicket = 0;
        std::function<void()> dismissShowing;
        std::deque<Waiter> waiting;
        std::uint64_t nextTicket = 1;

        void withdraw(std::uint64_t ticket);
        void next();
    };

    Asker asker_;
    std::set<std::string> allowed_;
    std::shared_ptr<Line> line_ = std::make_shared<Line>();
};

} // namespace obrisk
