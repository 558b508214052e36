#include "WebGrants.h"

#include "Runtime/Await.h"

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

std::string WindowGrants::key(const WebDevice& device) {
    return device.id + "#" + std::to_string(device.session);
}

boost::asio::awaitable<bool> WindowGrants::authorize(WebDevice device, WebAccess access) {
    const std::string grant = key(device);
    const bool asks = device.isPhysical() ||
                      (access == WebAccess::control && !allowAllVirtual() && !allowed_.contains(grant));
    if (!asks) {
        co_return true;
    }
    // One question at a time; a waiting request gets a question of its own afterwards.
    while (showing_) {
        auto queue = [this](Resolver<bool> resume) { waiting_.push_back([resume] { resume(true); }); };
        co_await awaitCallback<bool>(std::move(queue));
    }
    showing_ = true;
    auto ask = [this, &device, access](Resolver<bool> resolve) {
        asker_(device, access, std::move(resolve));
    };
    const bool allowed = co_await awaitCallback<bool>(std::move(ask));
    showing_ = false;
    if (allowed && !device.isPhysical()) {
        allowed_.insert(grant);
    }
    if (!waiting_.empty()) {
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        next();
    }
    co_return allowed;
}

} // namespace obrisk
