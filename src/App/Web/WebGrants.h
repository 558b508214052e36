#pragma once

// Consent: a browser never sees a phone's screen or touches any device without the person at
// this machine saying yes in the app's own window. WindowGrants decides whether to ask, asks one
// question at a time, and remembers what may be remembered: control of a simulator or emulator
// for the rest of that device's live session. Phones are asked every time; a refusal is never
// remembered here.
//
//   WindowGrants grants(asker);
//   bool ok = co_await grants.authorize(device, WebAccess::control);   // on the main executor
//
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Web/WebDevice.h"

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <set>
#include <string>

namespace obrisk {

enum class WebAccess { view, control };

class WebGrantAsking {
public:
    virtual ~WebGrantAsking() = default;
    // Runs on the main executor; true when the browser may go on.
    virtual boost::asio::awaitable<bool> authorize(WebDevice device, WebAccess access) = 0;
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
    // stage window, or after 120 s without an answer). Called on the main executor.
    using Asker = std::function<void(const WebDevice&, WebAccess, std::function<void(bool)> answer)>;

    explicit WindowGrants(Asker asker);

    boost::asio::awaitable<bool> authorize(WebDevice device, WebAccess access) override;

    // When it answers true, control of simulators and emulators is allowed without asking.
    std::function<bool()> allowAllVirtual = [] { return false; };

    static std::string key(const WebDevice& device);

private:
    Asker asker_;
    std::set<std::string> allowed_;
    bool showing_ = false;
    std::deque<std::function<void()>> waiting_;
};

} // namespace obrisk
