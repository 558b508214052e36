/*
 * Runs one device's capture as a few cooperating coroutines on the main executor. The run loop
 * waits for the hub, sets up the relay and the device's way to it, then ticks: each tick refreshes
 * the rows and, at intervals, rechecks the hub and looks up the app in front. A second loop feeds
 * relay events to apply, which tracks the open connections from which settle derives the shown
 * state. The two meet in Impl's fields, which need no lock because only the main executor touches
 * them. Teardown first ends the run loop, then the reverse, the relay and the event loop.
 */
#include "App/Panels/Network/NetworkSession.h"

#include "App/Shared/ToolError.h"
#include "Devices/Android/Network/ADBReverse.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"
#include "SkarvoClient/NetworkStore.h"
#include "SkarvoClient/SkarvoFeed.h"

#include <exception>
#include <functional>
#include <utility>

namespace obrisk {

struct NetworkSession::Impl {
    MainExecutor& main;
    NetworkDependencies deps;
    std::shared_ptr<SkarvoFeed> feed;
    std::shared_ptr<ADBReverse> reverse;
    MainTask eventsTask;
    MainTask stopTask;
    std::optional<OneShot<bool>> stopResult; // while a stop runs
    // The relay's open app connections; an identity once the connection gave one.
    std::map<UUID, std::optional<NetworkPeerIdentity>> peers;
    // The store's generation and received count as of the last reading of the rows; refresh
    // compares against them to tell whether there is anything new.
    std::uint64_t seenGeneration = 0;
    std::int64_t seenReceived = 0;
    // Asks the next refresh to recompute the rows even if the store has not changed or the list is
    // not following.
    bool filterChanged = false;
    // Set by a relay event and used up by the next recheck, which then skips the quick probe.
    bool hubSuspect = false;
    // While set, settle leaves the hub's trouble on show instead of a connection state.
    bool hubDown = false;
    Subscription filterWatch;
    Subscription followWatch;

    Impl(MainExecutor& main, NetworkDependencies deps) : main(main), deps(std::move(deps)) { }
};

namespace {

// The event loop: each event in order, for as long as the session is there. A cancelled loop
// finishes the stream, so a wait for the next event never outlives the cancellation.
boost::asio::awaitable<void> follow(std::weak_ptr<NetworkSession> weak, std::shared_ptr<SkarvoFeed> feed,
                                    std::function<void(NetworkSession&, const RelayEvent&)> handle,
                                    std::stop_token stop) {
    std::stop_callback finishing(stop, [feed] { feed->events().finish(); });
    while (std::optional<RelayEvent> event = co_await feed->events().next()) {
        if (stop.stop_requested()) {
            co_return;
        }
        // Locked afresh for each event and released before the next wait, so an idle loop does not
        // keep the session alive.
        std::shared_ptr<NetworkSession> session = weak.lock();
        if (!session) {
            co_return;
        }
        handle(*session, *event);
    }
}

} // namespace

NetworkSession::NetworkSession(MainExecutor& main, NetworkTarget target, NetworkDependencies deps)
    : impl_(std::make_unique<Impl>(main, std::move(deps))), target_(std::move(target)),
      store_(std::make_shared<NetworkStore>()) {
    main.checkMainThread();
    impl_->filterWatch = filter.observe([this](const NetworkFilter&) { impl_->filterChanged = true; });
    // Only switching following on needs new rows; switching it off leaves the list as it stands.
    impl_->followWatch = isFollowing.observe([this](const bool& following) {
        if (following) {
            impl_->filterChanged = true;
        }
    });
}

// The run loop's coroutine owns a pointer to the session, so letting go of the session does not
// end a running capture; stop does.
NetworkSession::~NetworkSession() {
    runTask_.cancel();
    impl_->eventsTask.cancel();
}

std::optional<std::string> NetworkSession::relayURL() const {
    if (const auto port = relayPort.get()) {
        return "ws://127.0.0.1:" + std::to_string(*port);
    }
    return std::nullopt;
}

// A finished or failed run still counts as started, so calling this again does nothing and a
// failure has to go through retry.
void NetworkSession::start() {
    if (runTask_) {
        return;
    }
    if (target_.kind == DeviceKind::iPhone) {
        state.set(State::unsupported(std::string(wiredIPhoneText)));
        return;
    }
    startRun({});
}

void NetworkSession::retry() {
    if (state.get().kind != State::Kind::failed || impl_->stopResult) {
        return;
    }
    // The old task moves out to make room for the new one, which waits for it and clears up after
    // it before trying again.
    MainTask failedAttempt = std::exchange(runTask_, MainTask{});
    state.set(State::checking());
    startRun(std::move(failedAttempt));
}

void NetworkSession::startRun(MainTask failedAttempt) {
    std::shared_ptr<NetworkSession> self = shared_from_this();
    runTask_ = MainTask::start(
        impl_->main.executor(),
        [self, failedAttempt](std::stop_token stop) { return run(self, failedAttempt, stop); },
        "network capture");
}

// After a failed attempt is cleared away, the outer loop repeats only while the hub is not
// running. Once it runs, reach is tried a single time: a failure is shown and ends the task,
// leaving the relay and reverse for retry or stop to remove. The stop token is looked at again
// after the waits, so a cancelled run does not overwrite the state.
boost::asio::awaitable<void> NetworkSession::run(std::shared_ptr<NetworkSession> self, MainTask failedAttempt,
                                                 std::stop_token stop) {
    NetworkSession& session = *self;
    Impl& impl = *session.impl_;
    if (failedAttempt) {
        co_await failedAttempt.finished();
        co_await session.endAttempt(true);
    }
    const Clock::Duration step = impl.deps.pollInterval;
    while (!stop.stop_requested()) {
        const SkarvoHubStatus status = co_await impl.deps.hubStatus();
        if (stop.stop_requested()) {
            co_return;
        }
        if (status.kind != SkarvoHubStatus::Kind::running) {
            session.showHubDown(status);
            // With the default 0.25 s step this waits 8 × 0.25 = 2 s between checks.
            co_await session.rest(absentWaitSteps * step, stop);
            continue;
        }
        try {
            co_await session.reach();
        } catch (...) {
            if (!stop.stop_requested()) {
                session.state.set(State::failed(ToolError::describe(std::current_exception())));
            }
            co_return;
        }
        if (stop.stop_requested()) {
            co_return;
        }
        session.settle();
        for (int tick = 0; !stop.stop_requested();) {
            co_await session.refresh();
            ++tick;
            // A suspected hub is checked on this very tick. Otherwise it is every 20th tick while
            // up, about 5 s at the default step, and every 8th while down, about 2 s, so a
            // returning hub is noticed sooner.
            if (impl.hubSuspect || tick % (impl.hubDown ? downRecheckTicks : upRecheckTicks) == 0) {
                co_await session.recheckHub(stop);
            }
            // Due on ticks 4, 24, 44 and so on, and only while no app is connected. An empty
            // result also replaces an earlier guide, so the help does not keep naming an app that
            // has left the front.
            if (session.target_.isAndroid() && tick % guideTickPeriod == guideTickOffset &&
                !stop.stop_requested() && session.state.get().kind == State::Kind::waitingForApp) {
                std::optional<AppGuide> found =
                    co_await AppGuide::forForeground(session.target_.serial, impl.deps.adb);
                // The lookup runs up to three adb commands, and a stop may have come in the
                // meantime.
                if (!stop.stop_requested()) {
                    session.guide.set(std::move(found));
                }
            }
            co_await session.rest(step, stop);
        }
        co_return;
    }
}

boost::asio::awaitable<void> NetworkSession::rest(Clock::Duration duration, std::stop_token stop) {
    try {
        co_await impl_->deps.clock->sleep(duration, std::move(stop));
    } catch (...) { } // an interrupted sleep is no failure; the caller looks at its token
}

// Opens the way from the app to the relay; whatever throws here is reported by run as the failed
// state. The event loop starts before the relay does, so it is already listening when the first
// event arrives. The port is known only once the relay has started, and both the reverse and the
// simulator's URL need it.
boost::asio::awaitable<void> NetworkSession::reach() {
    Impl& impl = *impl_;
    impl.feed = impl.deps.makeFeed(store_, target_);
    std::weak_ptr<NetworkSession> weak = weak_from_this();
    std::shared_ptr<SkarvoFeed> feed = impl.feed;
    impl.eventsTask = MainTask::start(
        impl.main.executor(),
        [weak, feed](std::stop_token stop) {
            return follow(
                weak, feed, [](NetworkSession& session, const RelayEvent& event) { session.apply(event); },
                stop);
        },
        "network events");
    const std::uint16_t port = co_await feed->start();
    relayPort.set(port);
    if (target_.isAndroid()) {
        // A retry keeps the reverse of the failed attempt: it remembers the person's own reverse of
        // the port, which its removal puts back.
        if (!impl.reverse) {
            impl.reverse = std::make_shared<ADBReverse>(impl.deps.executor, target_.serial, impl.deps.adb);
        }
        std::shared_ptr<ADBReverse> reverse = impl.reverse;
        co_await reverse->install(port);
    } else if (auto url = relayURL()) {
        guide.set(AppGuide{target_.serial, AppGuide::Stack::iOSSimulator, std::move(url)});
    }
}

// With keepReverse false, a failed removal throws before the relay is stopped, and the caller must
// then call stopFeed itself.
boost::asio::awaitable<void> NetworkSession::endAttempt(bool keepReverse) {
    Impl& impl = *impl_;
    if (impl.reverse) {
        std::shared_ptr<ADBReverse> reverse = impl.reverse;
        try {
            co_await reverse->remove();
            if (!keepReverse) {
                impl.reverse.reset();
            }
        } catch (...) {
            if (!keepReverse) {
                throw;
            }
        }
    }
    co_await stopFeed();
}

// May run again after a failed endAttempt: the feed and task are taken out of their fields first,
// so a second call finds nothing left to stop.
boost::asio::awaitable<void> NetworkSession::stopFeed() {
    Impl& impl = *impl_;
    if (std::shared_ptr<SkarvoFeed> feed = std::exchange(impl.feed, nullptr)) {
        co_await feed->stop();
    }
    MainTask events = std::exchange(impl.eventsTask, MainTask{});
    events.cancel();
    // The peers are cleared only after the loop has ended; otherwise a late opened event could put
    // a connection back.
    co_await events.finished();
    relayPort.set(std::nullopt);
    guide.set(std::nullopt);
    impl.peers.clear();
}

void NetworkSession::apply(const RelayEvent& event) {
    Impl& impl = *impl_;
    switch (event.kind) {
    case RelayEvent::Kind::opened:
        // A connection counts from the moment it opens, before it has said who it is, so the state
        // goes live without waiting for an identity.
        impl.peers[event.link] = std::nullopt;
        note.set(std::nullopt);
        settle();
        break;
    case RelayEvent::Kind::identified: {
        impl.peers[event.link] = event.identity;
        const std::optional<std::string>& bundle = event.identity ? event.identity->bundleID : std::nullopt;
        if (!bundle) {
            break;
        }
        std::vector<NetworkApp> known = apps.get();
        // An app that reconnects arrives on a new link with the same id and must not be listed
        // twice.
        if (std::none_of(known.begin(), known.end(),
                         [&](const NetworkApp& app) { return app.id == *bundle; })) {
            known.push_back(NetworkApp{*bundle, event.identity->appName.value_or(*bundle)});
            apps.set(std::move(known));
        }
        break;
    }
    case RelayEvent::Kind::closed:
        impl.peers.erase(event.link);
        settle();
        break;
    case RelayEvent::Kind::hubFailed:
        // Only leaves a mark; the check itself needs waits and happens on the run loop's next
        // tick.
        impl.hubSuspect = true;
        break;
    case RelayEvent::Kind::identityRefused:
        note.set(event.text + std::string(refusedSuffix));
        break;
    }
}

// Derives the state from the open connections. With two open, closing one keeps it live and
// closing the second returns it to waiting.
void NetworkSession::settle() {
    if (impl_->hubDown || state.get().kind == State::Kind::stopped) {
        return;
    }
    state.set(impl_->peers.empty() ? State::waitingForApp() : State::live());
}

void NetworkSession::showHubDown(const SkarvoHubStatus& status) {
    if (status.kind == SkarvoHubStatus::Kind::wrongService) {
        state.set(State::skarvoBad(status.message));
    } else {
        // Asked each time the hub is found down, so installing the studio during a capture changes
        // the message.
        state.set(impl_->deps.studioInstalled() ? State::skarvoStopped() : State::skarvoMissing());
    }
}

boost::asio::awaitable<void> NetworkSession::recheckHub(std::stop_token stop) {
    Impl& impl = *impl_;
    // Taken before the first wait, so a failure reported during this check stays marked for the
    // next tick.
    const bool suspect = std::exchange(impl.hubSuspect, false);
    // The quick listening probe is enough only when nothing points to trouble; in the other cases
    // the full status is fetched.
    if (!suspect && !impl.hubDown && co_await impl.deps.hubListening()) {
        co_return;
    }
    const SkarvoHubStatus status = co_await impl.deps.hubStatus();
    if (stop.stop_requested()) {
        co_return;
    }
    impl.hubDown = status.kind != SkarvoHubStatus::Kind::running;
    if (impl.hubDown) {
        showHubDown(status);
    } else {
        // settle did nothing while the hub was down, so the state has to catch up with connections
        // opened or closed since.
        settle();
    }
}

boost::asio::awaitable<void> NetworkSession::refresh() {
    Impl& impl = *impl_;
    const std::uint64_t generation = store_->generation();
    if (generation != impl.seenGeneration) {
        // The selected record may have gained details, so it is read again even when the list
        // itself is not following.
        if (const std::optional<NetworkRecord> shown = selected.get()) {
            selected.set(store_->record(shown->id));
        }
    } else if (!impl.filterChanged) {
        co_return;
    }
    // Not following leaves the rows alone and only counts: with 40 received at the last reading
    // and 47 now, unseen is 7.
    if (!isFollowing.get() && !impl.filterChanged) {
        unseen.set(store_->received() - impl.seenReceived);
        co_return;
    }
    // Both marks are set before the wait. A filter changed meanwhile raises its flag again, and a
    // record that lands meanwhile moves the generation on, so either brings another refresh
    // instead of being lost.
    impl.filterChanged = false;
    impl.seenGeneration = generation;
    // The store is read off the main thread too: copying its rows is most of a refresh's work. What
    // counts as seen comes from the same reading as the rows, so a record that lands meanwhile is
    // either among them or counted as new, never both.
    std::function<NetworkStore::Rows()> filtering = [wanted = filter.get(), store = store_] {
        NetworkStore::Rows read = store->rows();
        read.rows = wanted.apply(read.rows);
        return read;
    };
    NetworkStore::Rows shown = co_await offload(std::move(filtering), "network filter");
    impl.seenReceived = shown.received;
    unseen.set(0);
    rows.set(std::move(shown.rows));
}

// The first caller starts the teardown and later ones wait for the same result. Once it has
// finished, another call starts a new teardown, which is how a reverse that could not be removed
// gets a second try.
boost::asio::awaitable<bool> NetworkSession::stop() {
    std::shared_ptr<NetworkSession> self = shared_from_this();
    if (!impl_->stopResult) {
        OneShot<bool> result;
        impl_->stopResult = result;
        impl_->stopTask = MainTask::start(
            impl_->main.executor(), [self, result](std::stop_token) { return tearDown(self, result); },
            "network stop");
    }
    // Copied because tearDown empties the field before this wait resumes.
    const OneShot<bool> result = *impl_->stopResult;
    co_return co_await result.value();
}

boost::asio::awaitable<void> NetworkSession::tearDown(std::shared_ptr<NetworkSession> self,
                                                      OneShot<bool> result) {
    NetworkSession& session = *self;
    Impl& impl = *session.impl_;
    session.runTask_.cancel();
    // Waiting here keeps reach from installing a reverse or starting a relay behind the teardown's
    // back.
    co_await session.runTask_.finished();
    bool confirmed = true;
    try {
        co_await session.endAttempt(false);
    } catch (...) {
        // The reverse stays, so that a later finish can try again; the rest still goes.
        session.state.set(State::failed(ToolError::describe(std::current_exception())));
        confirmed = false;
    }
    if (!confirmed) {
        co_await session.stopFeed();
    }
    session.store_->seal();
    session.rows.set({});
    session.selected.set(std::nullopt);
    if (confirmed) {
        session.state.set(State::stopped());
    }
    // Emptied before the result is given out, so a caller that reacts by stopping again gets a new
    // attempt, not this answer.
    impl.stopResult.reset();
    impl.stopTask = MainTask{};
    result.settle(confirmed);
}

// Empties the list at once, without waiting for a refresh; the apps seen so far stay listed.
void NetworkSession::clear() {
    store_->clear();
    selected.set(std::nullopt);
    rows.set({});
}

// Keeps a copy of the record as it is now; refresh replaces it by id when the store changes.
void NetworkSession::select(const std::optional<std::string>& id) {
    selected.set(id ? store_->record(*id) : std::nullopt);
}

} // namespace obrisk
