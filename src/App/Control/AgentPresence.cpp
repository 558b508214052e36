#include "App/Control/AgentPresence.h"

#include "App/Feedback/ErrorLog.h"
#include "DeviceControl/Core/ControlCore.h"
#include "Runtime/Actor.h"

#include <algorithm>

namespace obrisk {

void AgentCallHistory::append(AgentCallRecord record) {
    auto same = std::find_if(records.begin(), records.end(),
                             [&](const AgentCallRecord& stored) { return stored.id == record.id; });
    if (same != records.end()) {
        // A start event that arrives after the call's end must not make it look running again.
        if (same->duration && !record.duration) {
            return;
        }
        *same = std::move(record);
    } else {
        records.push_back(std::move(record));
    }
    if (records.size() > capacity) {
        records.erase(records.begin(), records.begin() + std::ptrdiff_t(records.size() - capacity));
    }
}

Subscription AgentPresence::Observers::add(std::function<void()> changed) {
    std::uint64_t id = next_++;
    entries_->emplace_back(id, std::make_shared<std::function<void()>>(std::move(changed)));
    std::weak_ptr<Entries> weak = entries_;
    return Subscription([weak, id] {
        if (auto entries = weak.lock()) {
            std::erase_if(*entries, [id](const auto& entry) { return entry.first == id; });
        }
    });
}

void AgentPresence::Observers::notify() const {
    Entries current = *entries_;
    for (const auto& [id, changed] : current) {
        (*changed)();
    }
}

AgentPresence::AgentPresence(Executor main, ErrorLog* log, Clock& clock)
    : main_(std::move(main)), log_(log), clock_(clock) { }

AgentPresence::~AgentPresence() {
    alive_.reset();
}

void AgentPresence::follow(const std::shared_ptr<ControlCore>& core) {
    // Held weakly: the presence outlives the plane's core at quit, and the core's stream holds
    // the mirroring task.
    std::weak_ptr<ControlCore> weak = core;
    Source source;
    source.observe = [weak]() -> boost::asio::awaitable<ControlLeaseActivityStream> {
        auto core = weak.lock();
        if (!core) {
            ControlLeaseActivityStream ended;
            ended.finish();
            co_return ended;
        }
        co_return co_await core->observeLeaseActivity();
    };
    source.takeBack = [weak](std::string device, std::string leaseID) -> boost::asio::awaitable<bool> {
        auto core = weak.lock();
        co_return core&& co_await core->takeControlBack(std::move(device), std::move(leaseID));
    };
    follow(std::move(source));
}

void AgentPresence::follow(Source source) {
    source_ = source;
    // The task holds the presence only through `alive`: it stops at the first list after the
    // presence has gone, and when the core ends the stream (a newer observation replaced it).
    spawnDetached(main_, mirror(source.observe, alive_), "agent presence");
}

boost::asio::awaitable<void>
AgentPresence::mirror(std::function<boost::asio::awaitable<ControlLeaseActivityStream>()> observe,
                      std::weak_ptr<bool> alive) {
    ControlLeaseActivityStream stream = co_await observe();
    observe = nullptr;
    while (true) {
        std::optional<ControlLeaseActivityList> list = co_await stream.next();
        if (!list || !alive.lock()) {
            co_return;
        }
        apply(std::move(*list));
    }
}

void AgentPresence::apply(ControlLeaseActivityList list) {
    std::vector<AgentActivity> built;
    auto now = clock_.wallNow();
    for (const ControlLeaseActivity& entry : list) {
        if (const auto* driving = std::get_if<ControlLeaseActivity::Driving>(&entry.state)) {
            built.push_back({entry.device, driving->client, driving->leaseID, now});
        }
    }
    bool changed = false;
    if (list != leaseActivity_) {
        leaseActivity_ = std::move(list);
        changed = true;
    }
    if (built != activity_) {
        activity_ = std::move(built);
        changed = true;
    }
    if (changed) {
        activityObservers_.notify();
    }
}

void AgentPresence::record(AgentCallRecord record) {
    bool finishedFailure = record.failed && record.duration;
    std::string message = record.tool + " failed: " + record.error.value_or("error");
    calls_.append(std::move(record));
    callObservers_.notify();
    if (finishedFailure) {
        ErrorLog& log = log_ ? *log_ : ErrorLog::shared();
        log.record(ErrorEntry::Source::agent, message, clock_.wallNow());
    }
}

std::optional<AgentActivity> AgentPresence::activityOn(std::string_view id, std::string_view deviceID) const {
    for (const AgentActivity& entry : activity_) {
        if (entry.device == id || entry.device == deviceID) {
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<AgentPresence::LeaseState> AgentPresence::leaseStateOn(std::string_view id) const {
    for (const ControlLeaseActivity& entry : leaseActivity_) {
        if (entry.device == id) {
            return entry.state;
        }
    }
    return std::nullopt;
}

std::optional<AgentCallRecord> AgentPresence::lastAction(std::string_view id,
                                                         std::optional<std::string_view> leaseID) const {
    const AgentCallRecord* newest = nullptr;
    for (const AgentCallRecord& record : calls_.records) {
        if (record.device != id || !record.leaseID || (leaseID && *record.leaseID != *leaseID)) {
            continue;
        }
        if (record.tool == "device_close" || record.tool == "device_release" ||
            record.tool == "device_open") {
            continue;
        }
        // Strictly later only: of equal start times the one nearer the front wins.
        if (!newest || record.started > newest->started) {
            newest = &record;
        }
    }
    return newest ? std::optional(*newest) : std::nullopt;
}

void AgentPresence::stop(const AgentActivity& activity) {
    if (!activity.leaseID || !source_.takeBack) {
        return;
    }
    auto takeBack = [](Source source, std::string device,
                       std::string leaseID) -> boost::asio::awaitable<void> {
        try {
            co_await source.takeBack(std::move(device), std::move(leaseID));
        } catch (...) {
            // The views follow the core's next lease list, whatever this answered.
        }
    };
    spawnDetached(main_, takeBack(source_, activity.device, *activity.leaseID), "take control back");
}

} // namespace obrisk
