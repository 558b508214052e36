/*
 * Decides whether a browser may see or control a device, asking the person where needed and
 * showing one question at a time. Each authorize call is a coroutine that waits in a shared line
 * while another question is up; next wakes the first in the line, and withdraw pulls out a request
 * whose stop token fired. A yes for a simulator or emulator is remembered for that device session.
 */
#include "WebGrants.h"

#include "Runtime/Await.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace obrisk {

WebGrantQuestion WebGrantQuestion::of(const WebDevice& device, WebAccess access) {
    if (access == WebAccess::control) {
        return {"A browser wants to control " + device.name,
                "It will be able to tap and type on this device until you touch it here or close the page."};
    }
    return {"A browser wants to see " + device.name,
            "It will see everything on this screen until you disconnect the device or close the page."};
}

WindowGrants::WindowGrants(Asker asker) : asker_(std::move(asker)) { }

// The session is part of the key, so a device that reconnected is asked about again.
std::string WindowGrants::key(const WebDevice& device) {
    return device.id + "#" + std::to_string(device.session);
}

void WindowGrants::Line::withdraw(std::uint64_t ticket) {
    for (auto at = waiting.begin(); at != waiting.end(); ++at) {
        if (at->ticket == ticket) {
            // Moved out before the erase destroys the entry, and run last, so whatever it resumes
            // finds the line already without this request.
            auto resume = std::move(at->resume);
            waiting.erase(at);
            resume(false);
            return;
        }
    }
    if (showing && showingTicket == ticket && dismissShowing) {
        auto dismiss = std::move(dismissShowing);
        dismissShowing = nullptr;
        dismiss();
    }
}

void WindowGrants::Line::next() {
    if (!waiting.empty()) {
        auto resume = std::move(waiting.front().resume);
        waiting.pop_front();
        resume(true);
    }
}

boost::asio::awaitable<bool> WindowGrants::authorize(WebDevice device, WebAccess access,
                                                     std::stop_token withdrawn) {
    const std::string grant = key(device);
    // A phone asks every time, even just to be seen; a virtual device asks only for control, and
    // only until it is allowed.
    const bool asks = device.isPhysical() ||
                      (access == WebAccess::control && !allowAllVirtual() && !allowed_.contains(grant));
    if (!asks) {
        co_return true;
    }
    auto line = line_;
    const std::uint64_t ticket = line->nextTicket++;
    // The withdrawal may come from any thread; the line is touched on this executor only.
    auto executor = co_await boost::asio::this_coro::executor;
    std::stop_callback onWithdraw(withdrawn, [line, executor, ticket] {
        // Posted, not run in place, because a stop callback runs on the thread that requests the
        // stop, or right here if that already happened.
        boost::asio::post(executor, [line, ticket] { line->withdraw(ticket); });
    });
    if (withdrawn.stop_requested()) {
        co_return false;
    }
    // One question at a time; a waiting request gets a question of its own afterwards.
    while (line->showing) {
        // Being woken with true is only a turn to try again: the loop looks at `showing` once more
        // before going on. False means the request was withdrawn while waiting.
        auto queue = [line, ticket](Resolver<bool> resume) { line->waiting.push_back({ticket, resume}); };
        if (!co_await awaitCallback<bool>(std::move(queue))) {
            co_return false;
        }
    }
    if (withdrawn.stop_requested()) {
        // This request may have been woken to take the turn, so it passes the turn on; otherwise
        // those behind it would stay waiting.
        line->next();
        co_return false;
    }
    line->showing = true;
    line->showingTicket = ticket;
    auto ask = [this, &device, access, line](Resolver<bool> resolve) {
        auto dismiss = asker_(device, access, std::move(resolve));
        // When the answer was already handled while the asker ran, there is no alert left to
        // dismiss and nothing is stored.
        if (line->showing) {
            line->dismissShowing = std::move(dismiss);
        }
    };
    const bool allowed = co_await awaitCallback<bool>(std::move(ask));
    line->showing = false;
    line->dismissShowing = nullptr;
    if (allowed && !device.isPhysical()) {
        allowed_.insert(grant);
    }
    // Comes after `showing` is cleared, since the woken request checks it before asking.
    line->next();
    co_return allowed && !withdrawn.stop_requested();
}

} // namespace obrisk
