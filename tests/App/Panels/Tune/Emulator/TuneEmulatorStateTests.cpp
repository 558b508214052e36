// The emulator profile section without its widgets: what shows for each kind of target and state,
// how a guest's heap reads, and a refresh over scripted reads (the failures, the busy device and a
// cancelled refresh the real peers cannot be made to give on cue).

#include "App/Panels/Tune/Emulator/TuneEmulatorState.h"

#include "App/Model/ModelFixture.h"
#include "DeviceManagement/BackendFailure.h"
#include "Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <stdexcept>

namespace obrisk {
namespace {

using Operation = TuneEmulatorState::Operation;
using Guest = TuneEmulatorState::Guest;
using Rows = std::vector<TuneEmulatorState::HeapRow>;

// The id and AVD name stay fixed while the serial varies. The expectations tell the two apart:
// pending operation, tuning and trim status are read by AVD name, the heap by serial. Cases that
// matter for a stopped row pass "Pixel_8" as the serial, which is how "Pixel_8:false" comes to be
// its snapshot identity.
DeviceTarget emulator(DeviceAvailability availability, std::string serial = "emulator-5554") {
    return DeviceTarget::make("avd:Pixel_8", DeviceKind::emulator, std::move(serial), "Pixel_8", "API 35",
                              std::move(availability));
}

const Operation pending{"native:android:a", "native:android:b", "token-1", 4242, 4343};

TEST(TuneEmulatorContent, EachTargetShowsOnlyItsParts) {
    // The expected content is compared as a whole, so a field left out of a designated initializer
    // is a check too: it must still have its default. The first case, for example, also demands no
    // heap rows, no error and no guest group.
    struct Case {
        std::string name;
        DeviceTarget target;
        std::optional<std::string> busy;
        TuneEmulatorState state;
        TuneEmulatorState::Content expected;
    };
    // Starts from a default state and returns it by value, so a case names only the fields it
    // depends on and no case can affect another.
    auto state = [](auto edit) {
        TuneEmulatorState made;
        edit(made);
        return made;
    };
    // The flag tells whether a trim is in force. With the same package list, false must give
    // Guest::trim and true Guest::restore.
    const GuestTrimState::Status untrimmed{{"com.example.mail"}, false};
    const GuestTrimState::Status trimmed{{"com.example.mail"}, true};
    const Case cases[] = {
        {"a standard emulator without saved tuning, stopped",
         emulator(DeviceAvailability::stopped(), "Pixel_8"),
         std::nullopt,
         state([](auto& s) { s.androidProfile = EmulatorProfile::standard; }),
         {.profileLine = "Standard",
          .stoppedControls = true,
          .bootEnabled = true,
          .hostSection = true,
          .actionsEnabled = true}},
        {"a running Lean emulator whose guest reports its heap",
         emulator(DeviceAvailability::ready()),
         std::nullopt,
         state([&](auto& s) {
             // The request and the guest's own value are separate fields with separate rows. They
             // are equal here, yet both rows must appear.
             s.androidProfile = EmulatorProfile::slim;
             s.requestedHeap = 512;
             s.effectiveHeap = 512;
             s.androidStatus = untrimmed;
         }),
         {.profileLine = "Lean",
          .heapRows = Rows{{"VM heap request", "512 MiB"}, {"Guest VM heap", "512 MiB"}},
          .bootEnabled = true,
          .guest = Guest::trim,
          .snapshotIdentity = "emulator-5554:true",
          .actionsEnabled = true}},
        {"a running Lean emulator whose guest heap could not be read, trim in force",
         emulator(DeviceAvailability::ready()),
         std::nullopt,
         state([&](auto& s) {
             // effectiveHeap stays unset on a running emulator that has a request, so the guest's
             // row must read "Unavailable" instead of disappearing.
             s.androidProfile = EmulatorProfile::slim;
             s.requestedHeap = 768;
             s.androidStatus = trimmed;
         }),
         {.profileLine = "Lean",
          .heapRows = Rows{{"VM heap request", "768 MiB"}, {"Guest VM heap", "Unavailable"}},
          .bootEnabled = true,
          .guest = Guest::restore,
          .snapshotIdentity = "emulator-5554:true",
          .actionsEnabled = true}},
        {"a stopped Lean emulator never shows the guest's row",
         emulator(DeviceAvailability::stopped(), "Pixel_8"),
         std::nullopt,
         state([](auto& s) {
             // The heap fields are set just as in the case above, a request without a guest value,
             // but the emulator is stopped. The guest's row must be absent here, so availability
             // decides whether it exists and the missing value decides only its text.
             s.androidProfile = EmulatorProfile::slim;
             s.requestedHeap = 1024;
         }),
         {.profileLine = "Lean",
          .heapRows = Rows{{"VM heap request", "1024 MiB"}},
          .stoppedControls = true,
          .bootEnabled = true,
          .hostSection = true,
          .snapshotIdentity = "Pixel_8:false",
          .actionsEnabled = true}},
        {"a pending operation offers its release and holds the boots back",
         emulator(DeviceAvailability::stopped(), "Pixel_8"),
         std::nullopt,
         state([](auto& s) {
             // bootEnabled is missing from the expectation and so must be false, while
             // actionsEnabled stays true: the pending operation blocks the boots but not its own
             // release.
             s.androidProfile = EmulatorProfile::headless;
             s.operation = pending;
         }),
         {.profileLine = "Headless",
          .stoppedControls = true,
          .release = true,
          .hostSection = true,
          .actionsEnabled = true}},
        {"a busy device keeps its line, disables the open confirmation and the boots",
         emulator(DeviceAvailability::stopped(), "Pixel_8"),
         "releasing emulator claims",
         state([](auto& s) {
             // The busy label takes actionsEnabled away but leaves release and confirmation true.
             // An open question therefore stays on screen, disabled, until the device is free
             // again.
             s.androidProfile = EmulatorProfile::headless;
             s.operation = pending;
             s.recoveryConfirmation = pending;
         }),
         {.profileLine = "Headless",
          .stoppedControls = true,
          .release = true,
          .confirmation = true,
          .hostSection = true}},
        {"a running Headless emulator gets no snapshot section",
         emulator(DeviceAvailability::ready()),
         std::nullopt,
         state([&](auto& s) {
             // Compared with the running Lean cases, the guest group remains and only
             // snapshotIdentity is gone, so the profile and not the availability removes the
             // snapshots here.
             s.androidProfile = EmulatorProfile::headless;
             s.androidStatus = untrimmed;
         }),
         {.profileLine = "Headless", .bootEnabled = true, .guest = Guest::trim, .actionsEnabled = true}},
        {"a blocked emulator shows only the profile group",
         emulator(DeviceAvailability::blocked("Another app holds it.")),
         std::nullopt,
         state([&](auto& s) {
             // The state holds a trim status and a pending operation on purpose: content() must
             // hide both for a blocked target even when they are filled in. The heap request and
             // the error belong to the profile group and stay, without an "Unavailable" guest row.
             s.androidProfile = EmulatorProfile::slim;
             s.requestedHeap = 512;
             s.androidStatus = untrimmed;
             s.operation = pending;
             s.settingsError = "Device reservation unavailable: disk I/O error";
         }),
         {.profileLine = "Lean",
          .heapRows = Rows{{"VM heap request", "512 MiB"}},
          .error = "Device reservation unavailable: disk I/O error",
          .actionsEnabled = true}},
        {"nothing read yet",
         emulator(DeviceAvailability::ready()),
         std::nullopt,
         TuneEmulatorState{},
         {.profileLine = "Profile unavailable", .bootEnabled = true, .actionsEnabled = true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.state.content(c.target, c.busy), c.expected) << c.name;
    }
}

TEST(TuneEmulatorContent, OnlyAWholeNumberBeforeTheLetterMIsAHeap) {
    // Space around the output is dropped, so "  512m\r\n" gives 512, but space inside it is not,
    // so "512 m" gives nothing. One leading plus sign is accepted. The last entry has twenty
    // digits, more than a signed 64-bit integer can hold, and must give no value instead of a
    // wrapped or clamped one.
    const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
        {"512m", 512},           {"  512m\r\n", 512},     {"+256m", 256},
        {"512M", std::nullopt},  {"512", std::nullopt},   {"", std::nullopt},
        {"m", std::nullopt},     {"12.5m", std::nullopt}, {"512 m", std::nullopt},
        {"0x20m", std::nullopt}, {"+-5m", std::nullopt},  {"99999999999999999999m", std::nullopt},
    };
    for (const auto& [output, heap] : cases) {
        EXPECT_EQ(TuneEmulatorState::guestHeap(output), heap) << output;
    }
    EXPECT_EQ(TuneEmulatorState::heapText(512), "512 MiB");
}

TEST(TuneEmulatorContent, TheReleaseAsksForTheOperationAsItWasWhenPressed) {
    TuneEmulatorState state;
    state.operation = pending;
    state.askRelease();
    state.operation.reset(); // a refresh started meanwhile
    // askRelease() put the operation aside in recoveryConfirmation, so emptying state.operation
    // does not change what is confirmed. Confirming hands that copy over and clears it, which
    // closes the question.
    EXPECT_EQ(state.confirmRelease(), pending);
    EXPECT_FALSE(state.recoveryConfirmation);
    state.askRelease();
    state.cancelRelease();
    EXPECT_FALSE(state.confirmRelease());
}

// Reads a test scripts, recording which ran; the guest trim status can be held until released.
struct ScriptedReads {
    // Inside this struct the name hides the constant of the same name above, so the lambda in
    // reads() returns whatever the test scripted here.
    std::optional<Operation> pending;
    // A null pointer means the read succeeds. The other two failure fields work the same way,
    // which lets a test pick any of them through a pointer to member.
    std::exception_ptr pendingFailure;
    EmulatorTuning tuning;
    std::exception_ptr tuningFailure;
    std::optional<std::string> heap; // none: the command fails
    GuestTrimState::Status status{{"com.example.mail", "com.example.news"}, false};
    std::exception_ptr statusFailure;
    bool holdStatus = false;
    OneShot<> released;
    std::vector<std::string> calls;

    // The callbacks capture this, so the script must outlive every refresh that uses them. Each
    // one records its call before it can fail or wait, so calls also lists the read that ended a
    // refresh.
    TuneEmulatorState::Reads reads() {
        TuneEmulatorState::Reads made;
        made.pendingOperation = [this](const std::string& avd) {
            calls.push_back("pending " + avd);
            if (pendingFailure) {
                std::rethrow_exception(pendingFailure);
            }
            return pending;
        };
        made.tuning = [this](const std::string& avd) {
            calls.push_back("tuning " + avd);
            if (tuningFailure) {
                std::rethrow_exception(tuningFailure);
            }
            return tuning;
        };
        // This and the trim status are coroutines, so their bodies run, and record the call, only
        // when the refresh awaits them. The two reads above are plain functions and throw straight
        // from the call.
        made.heapProperty = [this](std::string serial,
                                   std::stop_token) -> boost::asio::awaitable<std::string> {
            calls.push_back("heap " + serial);
            if (!heap) {
                throw std::runtime_error("adb exited 1: error: device offline");
            }
            co_return *heap;
        };
        made.guestTrimStatus = [this](std::string avd) -> boost::asio::awaitable<GuestTrimState::Status> {
            calls.push_back("status " + avd);
            // The wait comes before the failure check, so a held read can be cancelled first and
            // only then throw. The cancelled refresh test needs that order for its failing round.
            if (holdStatus) {
                co_await released.value();
            }
            if (statusFailure) {
                std::rethrow_exception(statusFailure);
            }
            co_return status;
        };
        return made;
    }
};

class TuneEmulatorRefresh : public ::testing::Test {
protected:
    // One refresh to its end; answers how often it reported a change.
    int refresh(const DeviceTarget& target, bool busy = false) {
        int changes = 0;
        // The empty stop token can never ask for a stop, so this refresh always runs its full
        // course. The callback writes to a local, which is sound because await() returns only
        // after the refresh has ended.
        modeltest::await(main, state.refresh(target, busy, script.reads(), {}, [&] { ++changes; }));
        return changes;
    }

    LoopMainExecutor main;
    ScriptedReads script;
    // One state serves all refreshes of a test, so what an earlier refresh left behind is still
    // there when the next begins.
    TuneEmulatorState state;
};

TEST_F(TuneEmulatorRefresh, EachStateReadsOnlyWhatItShows) {
    struct Case {
        std::string name;
        DeviceTarget target;
        EmulatorTuning tuning;
        std::vector<std::string> calls;
        std::optional<std::int64_t> requested;
        std::optional<std::int64_t> effective;
        bool status;
        std::optional<Operation> operation;
    };
    EmulatorHostOptions heap512;
    heap512.heapMiB = 512;
    const Case cases[] = {
        {"a stopped Lean emulator: its pending operation and tuning, never the guest",
         emulator(DeviceAvailability::stopped(), "Pixel_8"),
         {EmulatorProfile::slim, heap512},
         {"pending Pixel_8", "tuning Pixel_8"},
         512,
         std::nullopt,
         false,
         pending},
        {"a running Lean emulator with a heap request: its guest too",
         emulator(DeviceAvailability::ready()),
         {EmulatorProfile::slim, heap512},
         {"tuning Pixel_8", "heap emulator-5554", "status Pixel_8"},
         512,
         512,
         true,
         std::nullopt},
        {"a running Lean emulator without saved options: no adb command",
         emulator(DeviceAvailability::ready()),
         {EmulatorProfile::slim, std::nullopt},
         {"tuning Pixel_8", "status Pixel_8"},
         std::nullopt,
         std::nullopt,
         true,
         std::nullopt},
        {"a running Standard emulator: its tuning alone",
         emulator(DeviceAvailability::ready()),
         {},
         {"tuning Pixel_8"},
         std::nullopt,
         std::nullopt,
         false,
         std::nullopt},
        {"a blocked Headless emulator: its tuning alone",
         emulator(DeviceAvailability::blocked("Held.")),
         {EmulatorProfile::headless, heap512},
         {"tuning Pixel_8"},
         512,
         std::nullopt,
         false,
         std::nullopt},
    };
    // The cases share one state and their order adds to the check. The first leaves a pending
    // operation that the second must clear, and the second leaves a guest heap of 512 and a trim
    // status that later cases must not show.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.calls.clear();
        // The operation and the heap are scripted for every case, also where neither is expected.
        // An empty field afterwards thus means the refresh did not read it, not that there was
        // nothing to read.
        script.pending = pending;
        script.tuning = c.tuning;
        script.heap = "512m\n";
        refresh(c.target);
        // The whole list is compared, so an extra read, a missing one or a changed order fails the
        // case.
        EXPECT_EQ(script.calls, c.calls);
        EXPECT_EQ(state.androidProfile, c.tuning.profile);
        EXPECT_EQ(state.requestedHeap, c.requested);
        EXPECT_EQ(state.effectiveHeap, c.effective);
        EXPECT_EQ(state.androidStatus.has_value(), c.status);
        EXPECT_EQ(state.operation, c.operation);
        EXPECT_FALSE(state.settingsError);
    }
}

// Each failure shows its own text and stops where the section says; the line keeps the profile of
// the last good read, and a failed heap read is no error at all.
TEST_F(TuneEmulatorRefresh, FailuresStopTheRefreshAndKeepTheLastProfile) {
    EmulatorHostOptions heap512;
    heap512.heapMiB = 512;
    script.tuning = {EmulatorProfile::slim, heap512};
    // Without a scripted heap the command throws. The checks below show that the refresh swallows
    // this, leaves the guest's heap empty and still goes on to the trim status.
    script.heap = std::nullopt;
    refresh(emulator(DeviceAvailability::ready()));
    EXPECT_EQ(state.effectiveHeap, std::nullopt);
    EXPECT_FALSE(state.settingsError);
    EXPECT_TRUE(state.androidStatus);

    struct Case {
        std::string name;
        DeviceAvailability availability;
        // Names the failure field of the script that a case fills, so one loop can drive all three
        // failures.
        std::exception_ptr ScriptedReads::*failure;
        std::exception_ptr error;
        std::string text;
        std::vector<std::string> calls;
    };
    // The expected calls show where each failure stops the refresh: a failed reservation store
    // keeps the tuning from being read, and a failed tuning read keeps the guest from being asked.
    const Case cases[] = {
        {"the reservation store",
         DeviceAvailability::stopped(),
         &ScriptedReads::pendingFailure,
         std::make_exception_ptr(std::runtime_error("Device reservation unavailable: disk I/O error")),
         "Device reservation unavailable: disk I/O error",
         {"pending Pixel_8"}},
        {"the saved tuning",
         DeviceAvailability::stopped(),
         &ScriptedReads::tuningFailure,
         std::make_exception_ptr(BackendFailure::unavailable("The AVD receipt is invalid.")),
         "The AVD receipt is invalid.",
         {"pending Pixel_8", "tuning Pixel_8"}},
        {"the guest trim status",
         DeviceAvailability::ready(),
         &ScriptedReads::statusFailure,
         std::make_exception_ptr(
             BackendFailure::unavailable("Guest trim requires a Obrisk-owned Lean or Headless emulator.")),
         "Guest trim requires a Obrisk-owned Lean or Headless emulator.",
         {"tuning Pixel_8", "heap emulator-5554", "status Pixel_8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReads failing;
        // The scripted profile differs from the one put into the state below. Whichever is left
        // afterwards tells whether the tuning read got far enough to be stored.
        failing.tuning = {EmulatorProfile::headless, heap512};
        failing.heap = "640m";
        failing.*c.failure = c.error;
        state.androidProfile = EmulatorProfile::slim;
        modeltest::await(main, state.refresh(emulator(c.availability), false, failing.reads(), {}, [] {}));
        EXPECT_EQ(state.settingsError, c.text);
        EXPECT_EQ(failing.calls, c.calls);
        // The refresh at the top of this test left a status in the state, so the first case also
        // shows that a failing refresh clears the old one.
        EXPECT_FALSE(state.androidStatus);
        // The trim status is read last, so only in that case have the tuning and the heap already
        // been stored. They stay, as Headless and 640, although the refresh then fails; the other
        // two cases keep Lean and have no guest heap.
        const bool tuningRead = c.failure == &ScriptedReads::statusFailure;
        EXPECT_EQ(state.androidProfile, tuningRead ? EmulatorProfile::headless : EmulatorProfile::slim);
        EXPECT_EQ(state.effectiveHeap, tuningRead ? std::optional<std::int64_t>(640) : std::nullopt);
    }
}

// While a fleet operation runs, the refresh only clears: the release button, the heap rows and the
// guest group go, the profile line stays.
TEST_F(TuneEmulatorRefresh, ABusyDeviceIsOnlyCleared) {
    // Every field gets a value by hand, so that the checks below can tell what was cleared from
    // what was never set.
    state.androidProfile = EmulatorProfile::slim;
    state.requestedHeap = 512;
    state.effectiveHeap = 512;
    state.operation = pending;
    state.androidStatus = script.status;
    state.settingsError = "old";
    // Clearing must be reported exactly once: no report would leave the old rows on screen, and a
    // second would mean that the refresh went on.
    EXPECT_EQ(refresh(emulator(DeviceAvailability::stopped(), "Pixel_8"), true), 1);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(state.androidProfile, EmulatorProfile::slim);
    EXPECT_FALSE(state.requestedHeap || state.effectiveHeap || state.operation || state.androidStatus ||
                 state.settingsError);
}

// A refresh cancelled while it waits writes neither its results nor its errors.
TEST_F(TuneEmulatorRefresh, ACancelledRefreshWritesNothing) {
    EmulatorHostOptions heap512;
    heap512.heapMiB = 512;
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "succeeding");
        ScriptedReads held;
        held.tuning = {EmulatorProfile::slim, heap512};
        held.heap = "512m";
        held.holdStatus = true;
        if (fails) {
            held.statusFailure = std::make_exception_ptr(BackendFailure::unavailable("gone"));
        }
        TuneEmulatorState cancelled;
        std::stop_source stop;
        int changes = 0;
        bool ended = false;
        // Spawned instead of awaited, because the test has to act while the refresh is waiting.
        // ended is set only after refresh() returns, so an exception escaping from it would fail
        // the last wait.
        boost::asio::co_spawn(
            main.executor(),
            [&]() -> boost::asio::awaitable<void> {
                co_await cancelled.refresh(emulator(DeviceAvailability::ready()), false, held.reads(),
                                           stop.get_token(), [&] { ++changes; });
                ended = true;
            },
            boost::asio::detached);
        // The three calls are tuning, heap and status. The status read records itself just before
        // it waits, so at this point the refresh is parked inside it with the heap already stored.
        ASSERT_TRUE(modeltest::pollUntil(main, [&] { return held.calls.size() == 3; }));
        // Reports made up to here are legitimate, so only their number after the stop is held
        // fixed.
        const int before = changes;
        // The stop has to come before the release. In the other order the refresh could resume
        // with no stop requested and rightly write its results. The scripted read ignores the
        // token, so it must also be released for the refresh to end.
        stop.request_stop();
        held.released.settle();
        ASSERT_TRUE(modeltest::pollUntil(main, [&] { return ended; }));
        EXPECT_EQ(changes, before);
        EXPECT_FALSE(cancelled.androidStatus);
        EXPECT_FALSE(cancelled.settingsError);
        EXPECT_EQ(cancelled.effectiveHeap, 512) << "written before the cancellation";
    }
}

} // namespace
} // namespace obrisk
