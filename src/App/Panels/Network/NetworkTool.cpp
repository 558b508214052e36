#include "App/Panels/Network/NetworkTool.h"

#include "Devices/Android/Network/ADBReverse.h"
#include "Runtime/MainExecutor.h"

#include <utility>

namespace obrisk {

NetworkTool::NetworkTool(MainExecutor& main, NetworkDependencies deps, Clock::Duration grace)
    : main_(main), deps_(std::move(deps)), grace_(grace) {
    main.checkMainThread();
}

NetworkTool::~NetworkTool() {
    for (auto& [id, task] : graces_) {
        task.cancel();
    }
}

std::shared_ptr<NetworkSession> NetworkTool::session(const std::string& id) const {
    const Sessions& all = sessions.get();
    const auto found = all.find(id);
    return found == all.end() ? nullptr : found->second;
}

void NetworkTool::open(const NetworkTarget& target) {
    if (visibleID_ && *visibleID_ != target.id) {
        scheduleStop(*visibleID_);
    }
    visibleID_ = target.id;
    if (auto pending = graces_.extract(target.id)) {
        pending.mapped().cancel();
    }
    std::shared_ptr<NetworkSession> existing = session(target.id);
    if (existing && existing->state.get().kind != NetworkSession::State::Kind::stopped) {
        existing->start();
        tellRunning(target.id);
        return;
    }
    auto fresh = std::make_shared<NetworkSession>(main_, target, deps_);
    put(target.id, fresh);
    fresh->start();
    tellRunning(target.id);
}

void NetworkTool::close() {
    if (std::optional<std::string> shown = std::exchange(visibleID_, std::nullopt)) {
        scheduleStop(*shown);
    }
}

void NetworkTool::scheduleStop(const std::string& id) {
    std::shared_ptr<NetworkSession> held = session(id);
    if (!held) {
        return;
    }
    if (auto pending = graces_.extract(id)) {
        pending.mapped().cancel();
    }
    std::weak_ptr<NetworkTool> weak = weak_from_this();
    graces_[id] = MainTask::start(
        main_.executor(),
        [this, weak, held, id](std::stop_token stop) { return graceStop(weak, held, id, stop); },
        "network grace");
}

boost::asio::awaitable<void> NetworkTool::graceStop(std::weak_ptr<NetworkTool> tool,
                                                    std::shared_ptr<NetworkSession> held, std::string id,
                                                    std::stop_token stop) {
    Clock& clock = *deps_.clock;
    try {
        co_await clock.sleep(grace_, stop);
    } catch (...) {
        co_return;
    }
    if (stop.stop_requested()) {
        co_return;
    }
    const bool confirmed = co_await held->stop();
    std::shared_ptr<NetworkTool> self = tool.lock();
    if (!self || stop.stop_requested()) {
        co_return;
    }
    self->graces_.erase(id);
    if (confirmed) {
        self->drop(id, held);
    } else {
        self->problem.set("adb reverse on " + held->target().name + " couldn't be confirmed removed.");
    }
}

boost::asio::awaitable<bool> NetworkTool::finish(std::string id, ManagedPlatform platform) {
    std::shared_ptr<NetworkTool> self = shared_from_this();
    if (auto pending = graces_.extract(id)) {
        pending.mapped().cancel();
    }
    if (visibleID_ == id) {
        visibleID_.reset();
    }
    if (std::shared_ptr<NetworkSession> held = session(id)) {
        if (!co_await held->stop()) {
            co_return false;
        }
        drop(id, held);
        problem.set(std::nullopt);
    }
    if (platform.kind() != ManagedPlatform::Kind::android) {
        co_return true;
    }
    // A reverse into the relay ports that an earlier run of this app left behind; anything else
    // (the person's own reverse, an unreadable listing) is left alone.
    auto sweep = std::make_shared<ADBReverse>(deps_.executor, platform.identifier(), deps_.adb);
    try {
        co_await sweep->sweepLeftover();
    } catch (...) {
        co_return false;
    }
    co_return true;
}

bool NetworkTool::isRunning(const std::optional<std::string>& id) const {
    if (!id) {
        return false;
    }
    std::shared_ptr<NetworkSession> held = session(*id);
    return held && held->hasRunTask() && held->state.get().kind != NetworkSession::State::Kind::stopped;
}

void NetworkTool::put(const std::string& id, std::shared_ptr<NetworkSession> fresh) {
    watch(id, fresh);
    Sessions all = sessions.get();
    all[id] = std::move(fresh);
    sessions.set(std::move(all));
}

void NetworkTool::drop(const std::string& id, const std::shared_ptr<NetworkSession>& held) {
    Sessions all = sessions.get();
    const auto found = all.find(id);
    if (found == all.end() || found->second != held) {
        return;
    }
    all.erase(found);
    watches_.erase(id);
    sessions.set(std::move(all));
    tellRunning(id);
}

void NetworkTool::watch(const std::string& id, const std::shared_ptr<NetworkSession>& fresh) {
    watches_[id] = fresh->state.observe([this, id](const NetworkSession::State&) { tellRunning(id); });
}

void NetworkTool::tellRunning(const std::string& id) {
    if (onRunningChange) {
        onRunningChange(id, isRunning(id));
    }
}

} // namespace obrisk
