// One device's capture on a virtual clock, against a scripted hub, relay and debug bridge: the refusal
// of a wired iPhone, the hub's states and their rechecks, reaching a simulator and an Android device,
// the relay's events, the rows with following, filtering and selection, stop, and retry.

#include "App/Panels/Network/NetworkSession.h"
#include "NetworkDoubles.h"

#include "Runtime/Actor.h"
#include "Runtime/Executors.h"
#include "SkarvoClient/LoopbackPorts.h"
#include "SkarvoClient/NetworkStore.h"
#include "SkarvoClient/SkarvoRelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace obrisk {
namespace {

using testing::NetworkWorld;
using Kind = NetworkSession::State::Kind;

// Puts real capture sessions through start, stop, retry and clear, and reads the outcome from
// their observable fields and from the counters of a NetworkWorld. The world supplies the hub's
// answers, the relay and the device's command replies, so a test sets these up first, starts a
// session, and then moves it on by ticking, draining or waiting. Relay events go in through the
// feed's event stream and records go straight into the session's store, which lets most tests do
// without a socket; the last one binds a real relay. Tick counts run on from the session's start,
// so the ticks spent in reach belong to the sums made later.
NetworkRecord request(const std::string& id, const std::string& url, std::optional<int> status = 200) {
    NetworkRecord record;
    record.id = id;
    record.url = url;
    record.method = "GET";
    record.status = status;
    return record;
}

// Either part can be left out, because the session treats the two gaps differently: a peer without
// a bundle adds no app, while one without a name is listed under its bundle ID.
NetworkPeerIdentity identity(std::optional<std::string> bundle, std::optional<std::string> name) {
    NetworkPeerIdentity peer;
    peer.bundleID = std::move(bundle);
    peer.appName = std::move(name);
    return peer;
}

// GoogleTest builds a new fixture for each test, so counters, feeds and the scripted device start
// afresh. Sessions are locals of the test body, and the world is still there when those locals go.
struct NetworkSessionTest : ::testing::Test {
    NetworkWorld world;

    std::shared_ptr<NetworkSession> make(NetworkTarget target) {
        return std::make_shared<NetworkSession>(world.main, std::move(target), world.deps());
    }

    // Starts a stop without waiting for it. The returned slot stays empty until the stop has its
    // answer, so a test can begin a second stop or call retry while the first is under way.
    std::shared_ptr<std::optional<bool>> stopping(const std::shared_ptr<NetworkSession>& session) {
        return world.stopping(session);
    }
    // For tests that need just the outcome: they read the session's state straight afterwards, so
    // the teardown has to be over when this returns.
    bool stop(const std::shared_ptr<NetworkSession>& session) { return world.stop(session); }

    // Brings a session to the point where hub, relay and device are ready and no app has
    // connected. The ticks it spends count towards the session's recheck schedule. A failed ASSERT
    // leaves this helper alone, not the calling test, which would then go on with a session that
    // was not reached.
    void reach(const std::shared_ptr<NetworkSession>& session) {
        session->start();
        ASSERT_TRUE(world.tickUntil([&] { return session->state.get().kind == Kind::waitingForApp; }));
    }
};

TEST_F(NetworkSessionTest, AWiredIPhoneIsRefusedWithoutTouchingHubRelayOrDevice) {
    auto session = make(testing::iPhoneTarget());
    session->start();
    // Ten ticks go past the 8-tick recheck, so a hub check that had merely been put off would show
    // in the counter below.
    world.tick(10);
    EXPECT_EQ(
        session->state.get(),
        NetworkSession::State::unsupported(
            "Wired iPhone traffic isn't available in this panel. Use Skarvo Studio with Skarvo's iOS SDK "
            "over Wi-Fi and Allow LAN on."));
    EXPECT_EQ(session->relayURL(), std::nullopt);
    EXPECT_EQ(world.statusChecks, 0);
    EXPECT_TRUE(world.feeds.empty());
}

// A tick stands for a quarter of a second, so two seconds are 8 ticks. The three cases differ in
// what the person is told, depending on whether the studio is installed and on what answered the
// port; the recheck rhythm is the same.
TEST_F(NetworkSessionTest, AHubThatIsNotRunningIsCheckedEveryTwoSecondsUntilItRuns) {
    const struct {
        SkarvoHubStatus status;
        bool studio;
        NetworkSession::State expected;
    } cases[] = {
        {SkarvoHubStatus::absent(), true, NetworkSession::State::skarvoStopped()},
        {SkarvoHubStatus::absent(), false, NetworkSession::State::skarvoMissing()},
        {SkarvoHubStatus::wrongService("Port 8989 answered, but not as Skarvo."), false,
         NetworkSession::State::skarvoBad("Port 8989 answered, but not as Skarvo.")},
    };
    for (const auto& c : cases) {
        // Hides the fixture's world, so that the check and feed counters start at zero for each
        // case.
        NetworkWorld world;
        // One answer is used per check: the first at start, the second at tick 8 and the third,
        // which lets the session go on, at tick 16.
        world.statuses = {c.status, c.status, SkarvoHubStatus::running()};
        world.studio = c.studio;
        auto session = std::make_shared<NetworkSession>(world.main, testing::simulatorTarget(), world.deps());
        session->start();
        // Lets the first check finish without moving the clock, so the 7 + 1 ticks below are
        // counted from zero.
        world.drain();
        EXPECT_EQ(session->state.get(), c.expected);
        EXPECT_EQ(world.statusChecks, 1);
        world.tick(7);
        EXPECT_EQ(world.statusChecks, 1) << "the next check waits 8 steps";
        world.tick(1);
        EXPECT_EQ(world.statusChecks, 2);
        EXPECT_TRUE(world.feeds.empty()) << "no relay before the hub runs";
        world.tick(8);
        EXPECT_EQ(session->state.get().kind, Kind::waitingForApp);
        EXPECT_EQ(world.feeds.size(), 1u);
    }
}

TEST_F(NetworkSessionTest, ASimulatorGetsTheRelayURLGuideAndFollowsItsAppConnections) {
    auto session = make(testing::simulatorTarget());
    reach(session);
    EXPECT_EQ(session->relayPort.get(), std::optional<std::uint16_t>(28989));
    // The URL is built from the relay's port and is what an app in the simulator has to dial; the
    // guide carries the same text.
    EXPECT_EQ(session->relayURL(), std::optional<std::string>("ws://127.0.0.1:28989"));
    EXPECT_EQ(session->guide.get(),
              (AppGuide{"5A1B-UDID", AppGuide::Stack::iOSSimulator, std::string("ws://127.0.0.1:28989")}));
    EXPECT_TRUE(world.device.ran.empty()) << "nothing is forwarded for a simulator";

    auto& events = world.feed().events();
    // Two connections of one app: the state depends on how many are open, the app list on which
    // bundles have been seen.
    const UUID first = UUID::random();
    const UUID second = UUID::random();
    events.yield(RelayEvent::opened(first));
    world.drain();
    // An open connection is enough for live; the peer has not said who it is yet.
    EXPECT_EQ(session->state.get().kind, Kind::live);
    events.yield(RelayEvent::opened(second));
    // Four identities leave two apps. The bundle's first name, Shop, wins over the later "Shop
    // again", the peer without a bundle adds nothing, and the one without a name falls back to its
    // bundle ID.
    events.yield(RelayEvent::identified(first, identity("com.example.shop", "Shop")));
    events.yield(RelayEvent::identified(second, identity("com.example.shop", "Shop again")));
    events.yield(RelayEvent::identified(second, identity(std::nullopt, "No bundle")));
    events.yield(RelayEvent::identified(second, identity("com.example.nameless", std::nullopt)));
    events.yield(RelayEvent::closed(first));
    world.drain();
    EXPECT_EQ(session->apps.get(),
              (std::vector<NetworkApp>{{"com.example.shop", "Shop"},
                                       {"com.example.nameless", "com.example.nameless"}}));
    EXPECT_EQ(session->state.get().kind, Kind::live) << "one connection is still open";
    // The event's text names the peer and becomes the start of the note's sentence. The refusal
    // does not touch the connection count; it is the close of the second connection that takes the
    // state back to waiting.
    events.yield(RelayEvent::identityRefused("An unidentified peer"));
    events.yield(RelayEvent::closed(second));
    world.drain();
    EXPECT_EQ(session->state.get().kind, Kind::waitingForApp);
    EXPECT_EQ(session->note.get(),
              std::optional<std::string>(
                  "An unidentified peer said it isn't this kind of device, so its traffic was refused."));
    // A new connection clears the note, so an old refusal does not stay beside working traffic.
    events.yield(RelayEvent::opened(UUID::random()));
    world.drain();
    EXPECT_EQ(session->note.get(), std::nullopt);
    EXPECT_EQ(session->apps.get().size(), 2u) << "apps never shrink";
}

// Traffic keeps landing while the list is read off the main thread: each record is either among the
// rows shown or counted as new once the list stops following, never both.
TEST_F(NetworkSessionTest, ARecordLandingWhileTheListIsReadIsShownOrCountedNeverBoth) {
    auto session = make(testing::simulatorTarget());
    reach(session);
    NetworkStore& store = *session->store();
    // Shared by the two threads, hence atomic: one tells the writer to end early, the other tells
    // the test how many records have gone in.
    std::atomic<bool> enough{false};
    std::atomic<int> added{0};
    std::thread traffic([&] {
        for (int i = 0; i < 4000 && !enough; ++i) {
            // Every id is new, because adding a known id replaces its record and would raise the
            // count without adding a row. The counter goes up after the add, so it can lag behind
            // the store but not run ahead of it.
            store.add(request(std::to_string(i), "https://api.example.com/" + std::to_string(i)));
            ++added;
            std::this_thread::yield();
        }
    });
    // The refresh below is recognised by the row count growing, so there must be at least one
    // record before it starts.
    while (added == 0) {
        std::this_thread::yield();
    }
    // One refresh that reads the rows while records land; once its rows are shown it has ended, and
    // the next starts only at the next step.
    const std::size_t before = session->rows.get().size();
    world.tick();
    // An EXPECT, so that a timeout still reaches the join below: leaving the test with a joinable
    // thread would end the process.
    EXPECT_TRUE(world.waitFor([&] { return session->rows.get().size() > before; }));
    // Following ends while the writer may still be adding. Records that landed after the rows were
    // read must now turn up in the unseen count.
    session->isFollowing.set(false);
    enough = true;
    // After the join the total is final, and the tick that follows takes in the last records. With
    // 10 rows shown and 35 records added, for example, unseen has to be 25.
    traffic.join();
    world.tick();
    EXPECT_EQ(static_cast<std::int64_t>(session->rows.get().size()) + session->unseen.get(), added.load());
}

TEST_F(NetworkSessionTest, RowsFollowTheStoreNewestFirstAndCountWhatArrivesWhileNotFollowing) {
    auto session = make(testing::simulatorTarget());
    reach(session);
    NetworkStore& store = *session->store();
    store.add(request("1", "https://api.example.com/a"));
    // The 500 makes this the one failure among the records, which the filter further down relies
    // on.
    store.add(request("2", "https://api.example.com/b", 500));
    world.tick();
    ASSERT_TRUE(world.waitFor([&] { return session->rows.get().size() == 2; }));
    EXPECT_EQ(session->rows.get().front().id, "2");

    session->select("1");
    EXPECT_EQ(session->selected.get()->url, "https://api.example.com/a");
    session->isFollowing.set(false);
    store.add(request("3", "https://api.example.com/c"));
    // Reuses id 1, so the store replaces that record instead of gaining one. It still counts as
    // unseen, giving 2, and the selected record takes on the new URL.
    store.add(request("1", "https://api.example.com/a?again"));
    world.tick();
    EXPECT_EQ(session->unseen.get(), 2) << "one per stored event, replacements included";
    EXPECT_EQ(session->rows.get().size(), 2u) << "the list does not follow";
    EXPECT_EQ(session->selected.get()->url, "https://api.example.com/a?again")
        << "the selection stays current";

    // Records 1 and 3 have status 200 and record 2 has 500, so one row is left. The list is
    // rebuilt for the filter although it is not following.
    NetworkFilter failures;
    failures.failuresOnly = true;
    session->filter.set(failures);
    world.tick();
    ASSERT_TRUE(world.waitFor([&] { return session->rows.get().size() == 1; }));
    EXPECT_EQ(session->rows.get().front().id, "2") << "a new filter applies while not following";

    session->filter.set(NetworkFilter{});
    // Following again brings the list up to date and resets the count. Four adds give three rows,
    // since id 1 was added twice.
    session->isFollowing.set(true);
    world.tick();
    ASSERT_TRUE(world.waitFor([&] { return session->rows.get().size() == 3; }));
    EXPECT_EQ(session->unseen.get(), 0);

    store.clear(); // the selected record is gone from the store
    world.tick();
    ASSERT_TRUE(world.waitFor([&] { return session->rows.get().empty(); }));
    EXPECT_EQ(session->selected.get(), std::nullopt);
    // Drops the selection itself before new records come in; clearing the store had just taken
    // away the record behind it.
    session->select(std::nullopt);
    store.add(request("4", "https://api.example.com/d"));
    world.tick();
    ASSERT_TRUE(world.waitFor([&] { return session->rows.get().size() == 1; }));
    // The session's own clear empties the shown rows at once, without a tick, and the store with
    // them.
    session->clear();
    EXPECT_TRUE(session->rows.get().empty());
    EXPECT_EQ(store.rows().rows.size(), 0u);
}

TEST_F(NetworkSessionTest, TheHubIsProbedEveryFiveSecondsRecheckedEveryTwoWhileDownAndAtOnceAfterAFailure) {
    auto session = make(testing::simulatorTarget());
    reach(session); // the first tick ran with the device reached
    // Reaching the device already cost full checks, so later counts are compared with this base.
    const int checks = world.statusChecks;
    // One tick went into reach, so this ends at tick 19, one short of the probe at tick 20, which
    // is five seconds.
    world.tick(18);
    EXPECT_EQ(world.listeningChecks, 0);
    world.tick(1);
    EXPECT_EQ(world.listeningChecks, 1) << "tick 20: the routine recheck is a plain probe";
    EXPECT_EQ(world.statusChecks, checks);

    world.feed().events().yield(RelayEvent::hubFailed("connection refused"));
    // Delivers the failure before the clock moves, so the very next tick acts on it instead of
    // waiting for tick 24 or 40.
    world.drain();
    world.statuses = {SkarvoHubStatus::absent()};
    world.studio = true;
    world.tick(1);
    EXPECT_EQ(world.statusChecks, checks + 1) << "tick 21: a hub failure is checked fully at once";
    EXPECT_EQ(session->state.get().kind, Kind::skarvoStopped);

    // The connection is still counted while the hub is down, which is why the state goes straight
    // to live, not to waiting, once the hub is back.
    world.feed().events().yield(RelayEvent::opened(UUID::random()));
    world.drain();
    EXPECT_EQ(session->state.get().kind, Kind::skarvoStopped) << "events leave a down hub's state alone";
    // Ticks 21 + 3 = 24. The recheck falls on multiples of 8, not 8 ticks after the failure, which
    // would be tick 29.
    world.tick(3);
    EXPECT_EQ(world.statusChecks, checks + 2) << "tick 24: while down, every 8 ticks and in full";
    world.statuses = {SkarvoHubStatus::running()};
    // Up to tick 31 nothing is due; the next multiple of 8 is 32.
    world.tick(7);
    EXPECT_EQ(world.statusChecks, checks + 2);
    world.tick(1);
    EXPECT_EQ(world.statusChecks, checks + 3) << "tick 32";
    EXPECT_EQ(session->state.get().kind, Kind::live);
    EXPECT_EQ(world.listeningChecks, 1);
    EXPECT_EQ(world.feeds.size(), 1u) << "the relay stayed up";
}

TEST_F(NetworkSessionTest, AnAndroidDeviceIsReachedThroughTheReverseAndGuidedToTheAppInFront) {
    // The replies are keyed by the exact command and lead from one to the next: the activity in
    // front gives the package, the package its APK path, and the APK's listing an okhttp3 class,
    // from which the guide picks the OkHttp stack.
    world.device.answers = {
        {"-s R58N shell dumpsys activity activities | grep -m1 ResumedActivity",
         "  topResumedActivity=ActivityRecord{5e1 u0 com.example.shop/.MainActivity t12}\n"},
        {"-s R58N shell pm path com.example.shop", "package:/data/app/~~Xy==/com.example.shop-1/base.apk\n"},
        {"-s R58N shell unzip -l /data/app/~~Xy==/com.example.shop-1/base.apk",
         "  1024  classes/okhttp3/Call.class\n"},
    };
    auto session = make(testing::phoneTarget());
    reach(session);
    EXPECT_EQ(world.device.target, std::optional<std::uint16_t>(28989));
    // The guide comes later than the state: the device counts as reached before the app in front
    // has been looked up.
    EXPECT_EQ(session->guide.get(), std::nullopt);
    world.tick(4);
    EXPECT_EQ(session->guide.get(), (AppGuide{"com.example.shop", AppGuide::Stack::okHttp, std::nullopt}));

    session->store()->add(request("1", "https://api.example.com/a"));
    EXPECT_TRUE(stop(session));
    EXPECT_EQ(world.device.target, std::nullopt) << "the reverse is gone";
    EXPECT_EQ(session->state.get().kind, Kind::stopped);
    EXPECT_EQ(session->relayURL(), std::nullopt);
    EXPECT_EQ(session->guide.get(), std::nullopt);
    EXPECT_TRUE(session->rows.get().empty());
    EXPECT_EQ(world.feed().stops, 1);
    // The empty result covers two things: the stop cleared record 1, and the store takes no more,
    // so record 2 is dropped.
    session->store()->add(request("2", "https://api.example.com/b"));
    EXPECT_TRUE(session->store()->rows().rows.empty()) << "the store is sealed";
    session->start();
    world.tick(10);
    EXPECT_EQ(world.feeds.size(), 1u) << "a stopped session does not start again";
}

TEST_F(NetworkSessionTest, TwoStopsShareOneTeardownAndAnUnconfirmedRemovalLeavesTheSessionFailed) {
    auto session = make(testing::phoneTarget());
    reach(session);
    // Set after the device is reached, so the reverse was put in place and confirmed, and it is
    // the removal that does not stick.
    world.device.keepsChanges = false;
    auto first = stopping(session);
    // Begun before the first has ended, so it joins the running teardown and gets the same answer
    // instead of stopping the relay a second time.
    auto second = stopping(session);
    ASSERT_TRUE(world.waitFor([&] { return first->has_value() && second->has_value(); }));
    EXPECT_EQ(*first, std::optional<bool>(false));
    EXPECT_EQ(*second, std::optional<bool>(false));
    EXPECT_EQ(world.feed().stops, 1) << "one teardown";
    EXPECT_EQ(session->state.get(),
              NetworkSession::State::failed("adb reverse on R58N couldn't be confirmed removed."));
    EXPECT_EQ(session->relayPort.get(), std::nullopt) << "the rest of the teardown still happens";

    world.device.keepsChanges = true;
    // A failed stop is not final: the session still knows of its reverse and tries the removal
    // again.
    EXPECT_TRUE(stop(session)) << "a later stop removes the kept reverse";
    EXPECT_EQ(world.device.target, std::nullopt);
    EXPECT_EQ(session->state.get().kind, Kind::stopped);
}

TEST_F(NetworkSessionTest, RetryEndsTheFailedAttemptFirstAndKeepsThePersonsOwnReverse) {
    world.device.target = 8989; // the person's own reverse to a hub on this machine
    // The session reads the reverse back after setting it. The target stays at 8989, so the
    // attempt fails although the relay is already up.
    world.device.keepsChanges = false;
    auto session = make(testing::phoneTarget());
    session->start();
    ASSERT_TRUE(world.tickUntil([&] { return session->state.get().kind == Kind::failed; }));
    EXPECT_EQ(session->state.get().text, "adb reverse didn't take effect on R58N.");
    session->start();
    world.tick(2);
    EXPECT_EQ(world.feeds.size(), 1u) << "start does nothing after a failure";
    world.device.keepsChanges = true;
    session->retry();
    // Retry changes the state before it returns, with no tick needed; the old relay is stopped and
    // a second one made afterwards.
    EXPECT_EQ(session->state.get().kind, Kind::checking);
    ASSERT_TRUE(world.tickUntil([&] { return session->state.get().kind == Kind::waitingForApp; }));
    ASSERT_EQ(world.feeds.size(), 2u);
    EXPECT_EQ(world.feeds.front()->stops, 1) << "the failed attempt's relay was stopped";
    EXPECT_EQ(world.device.target, std::optional<std::uint16_t>(28989));
    // The stop puts back the target found before the session's own, 8989. That value has survived
    // the failed attempt and the retry.
    EXPECT_TRUE(stop(session));
    EXPECT_EQ(world.device.target, std::optional<std::uint16_t>(8989)) << "the person's reverse is back";
}

TEST_F(NetworkSessionTest, RetryDoesNothingUnlessFailedAndNoStopRuns) {
    auto session = make(testing::simulatorTarget());
    reach(session);
    session->retry();
    world.tick(2);
    EXPECT_EQ(world.feeds.size(), 1u);

    world.feedFailure = "No free port for the Skarvo relay.";
    auto failing = make(testing::simulatorTarget());
    failing->start();
    ASSERT_TRUE(world.tickUntil([&] { return failing->state.get().kind == Kind::failed; }));
    // Holds the relay's stop open until it is settled, which leaves the teardown half done while
    // retry is called.
    OneShot<> release;
    world.feed().holdStop = release;
    auto result = stopping(failing);
    // Runs the stop up to the held relay, so that it is really under way when retry is called.
    world.drain();
    failing->retry();
    // An accepted retry would show checking at once, so a state of failed proves that the call was
    // ignored.
    EXPECT_EQ(failing->state.get().kind, Kind::failed) << "a stop is running";
    release.settle();
    ASSERT_TRUE(world.waitFor([&] { return result->has_value(); }));
    EXPECT_EQ(failing->state.get().kind, Kind::stopped);
}

TEST(NetworkSessionRelay, AllRelayPortsTakenFailsWithTheRelaysText) {
    NetworkWorld world;
    // Declared after the world and so destroyed before it: relay work ending on the pool may still
    // need the world's main executor.
    ExecutorPool pool(1);
    // Holds its ports for as long as it lives. Narrowing the relay to that range makes it run out
    // of ports without occupying the hundred it normally chooses from.
    const testing::TakenPorts taken = testing::TakenPorts::run(3);
    const PortRange range = taken.range();
    NetworkDependencies deps = world.deps();
    deps.makeFeed = [&](std::shared_ptr<NetworkStore> store, const NetworkTarget& target) {
        SkarvoRelay::Configuration configuration = NetworkDependencies::relayConfiguration(target);
        configuration.ports = range;
        return std::static_pointer_cast<SkarvoFeed>(
            std::make_shared<SkarvoRelay>(pool.executor(), configuration, std::move(store)));
    };
    auto session = std::make_shared<NetworkSession>(world.main, testing::simulatorTarget(), deps);
    session->start();
    // The relay tries its ports on a real pool thread, so the test waits for the outcome; virtual
    // ticks would not bring it on.
    ASSERT_TRUE(world.waitFor([&] { return session->state.get().kind == Kind::failed; }));
    EXPECT_EQ(session->state.get().text, "No free port for the Skarvo relay.");
    EXPECT_EQ(session->relayURL(), std::nullopt);
    // The failed session had put nothing on a device, so its stop has nothing left to confirm and
    // succeeds.
    EXPECT_TRUE(world.stop(session));
}

} // namespace
} // namespace obrisk
