// The worker client against real child processes: the stand-in worker and scripted misbehaving ones.

#include "Devices/Simulator/Accessibility/SimAccessibilityProcess.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityProcessChild.h"
#include "Runtime/OneShot.h"
#include "SimAXStandIn.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using Kind = SimAccessibilityQuery::Kind;

// The one executable behind the scripted tests; its arguments choose the behaviour, so a new
// misbehaviour needs a new script name and not a new program.
const std::string standIn = std::string(OBRISK_BIN_DIR) + "/sim-ax-standin";

SimAccessibilityProcess::Command script(const std::string& name) {
    return {standIn, {"--script", name}};
}

// Signal 0 delivers nothing and only asks the kernel whether the pid exists. A killed child that
// nobody has waited for still exists as a zombie, so true means the process has ended and has also
// been reaped. Any error other than ESRCH counts as still there. The wait is bounded at 500 rounds
// of 10 ms, about 5 seconds of wall time.
bool processGone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Asks the client instead of the kernel: it waits until the client itself reports no worker, for
// about 5 seconds of wall time whichever clock the client uses.
bool workerGone(const SimAccessibilityProcess& client) {
    for (int i = 0; i < 500; ++i) {
        if (!client.workerPid()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Runs the client's operations on an io_context driven by the test thread, on the live clock or on
// a virtual clock of its own. The workers are real processes that a busy machine may start slowly,
// so a test whose rule is not a deadline takes the virtual clock and leaves it standing: no
// allowance runs out while a worker starts.
struct ClientFixture {
    // The initialisers depend on the declaration order of the members: the virtual clock must
    // exist before `clock` is bound to it, and `clock` before the client receives it. Moving a
    // declaration would hand the client an unbound reference.
    explicit ClientFixture(SimAccessibilityProcess::Command command, bool virtualTime = false)
        : virtualClock(virtualTime ? std::make_unique<VirtualClock>() : nullptr),
          clock(virtualClock ? *virtualClock : Clock::live()),
          client(standin::notesUDID, std::move(command), clock) { }

    // The client's queue may still be finishing work when a test ends: let it drain before the
    // clock it reads goes away.
    ~ClientFixture() {
        if (virtualClock) {
            // Closing works here even if the test has already closed the client, since a second
            // close also ends normally. Errors are swallowed because an exception leaving a
            // destructor would terminate the whole test program.
            auto drained = start(client.close());
            try {
                finish(drained);
            } catch (const std::exception&) { }
        }
    }

    // Null on the live clock, so a test may dereference it only if it passed true for
    // `virtualTime`.
    std::unique_ptr<VirtualClock> virtualClock;
    Clock& clock;
    boost::asio::io_context io;
    SimAccessibilityProcess client;

    template <class T>
    std::future<T> start(boost::asio::awaitable<T> operation) {
        // Only queues the operation; nothing of it runs until pollOnce is called. Tests rely on
        // this to start several operations in a known order and to read the clock before any of
        // them moves. An error thrown by the operation is kept in the future.
        return boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
    }

    void pollOnce() {
        // A poll that runs out of work leaves the context stopped, and a stopped context runs
        // nothing more, so each round has to restart it first.
        io.restart();
        io.poll();
    }

    // Runs ready work until `future` is ready; a virtual clock moves by `step` while nothing happens.
    template <class T>
    T finish(std::future<T>& future, Clock::Duration step = Clock::Duration::zero()) {
        // Each unfinished round waits about 1 ms, which also gives the real worker time to act. An
        // operation that never ends therefore fails the test after some 30 seconds or more instead
        // of hanging it.
        for (int i = 0; i < 30000; ++i) {
            pollOnce();
            if (future.wait_for(1ms) == std::future_status::ready) {
                // Rethrows whatever error ended the operation, which is how ask and the
                // EXPECT_THROW checks get to see it.
                return future.get();
            }
            // Time moves only after a round in which the future was not ready, one step at a time.
            // Durations are therefore seen in multiples of the step: an 8 s limit with a 50 ms
            // step is reached after 160 advances. A zero step leaves the clock standing.
            if (virtualClock && step > Clock::Duration::zero()) {
                virtualClock->advance(step);
            }
        }
        throw std::runtime_error("the operation did not end");
    }

    // The reply, or the error's kind and text.
    std::string ask(Kind kind = Kind::tree, Clock::Duration within = 5s,
                    Clock::Duration step = Clock::Duration::zero()) {
        // On a virtual clock with the default zero step, `within` can't run out, so a failure then
        // comes from what the worker did and not from how slow it was.
        auto future = start(client.query(kind, {}, true, within));
        try {
            SimAccessibilityReply reply = finish(future, step);
            return "readings " + std::to_string(reply.readings.size());
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.reason();
        } catch (const std::exception& error) {
            // An error that isn't a ControlError keeps its own text behind this prefix; a failed
            // launch arrives this way.
            return std::string("other: ") + error.what();
        }
    }
};

TEST(SimAccessibilityProcess, TheFirstQueryStartsTheWorkerAndLaterOnesReuseIt) {
    // The echoing worker answers query n with n readings: the ids count from 1.
    ClientFixture f(script("echo"), true);
    EXPECT_FALSE(f.client.workerPid());
    EXPECT_EQ(f.ask(), "readings 1");
    auto pid = f.client.workerPid();
    ASSERT_TRUE(pid);
    EXPECT_EQ(f.ask(), "readings 2");
    EXPECT_EQ(f.ask(Kind::geometry), "readings 3");
    // The same pid after three queries shows that neither a finished query nor a change of kind
    // replaces the worker.
    EXPECT_EQ(f.client.workerPid(), pid);

    auto closed = f.start(f.client.close());
    EXPECT_TRUE(f.finish(closed));
    EXPECT_TRUE(processGone(*pid));
}

TEST(SimAccessibilityProcess, EveryFaultOfAWorkerFailsTheQueryAndReplacesTheWorker) {
    struct Case {
        const char* script;
        const char* failure;
        // Only the worker that never answers is timed, on the live clock.
        bool live = false;
    };
    for (const Case& c : std::vector<Case>{
             {"wrong-id", "failed: The simulator accessibility worker returned an unrelated response."},
             {"too-many-readings", "failed: The simulator accessibility worker returned an invalid tree."},
             {"oversized", "failed: The simulator accessibility response is too large."},
             {"half-line", "unavailable: The simulator accessibility worker exited without a response."},
             {"not-booted", "unavailable: The simulator is not booted."},
             {"hang", "timedOut: The simulator's accessibility service didn't answer.", true},
         }) {
        // A fresh client for each case, so no worker or query id carries over from the case
        // before. The flag is inverted: `live` false asks for the virtual clock.
        ClientFixture f(script(c.script), !c.live);
        EXPECT_EQ(f.ask(Kind::tree, 1s), c.failure) << c.script;
        // A worker killed at the time-out is gone once its end is seen, which a busy machine delays.
        EXPECT_TRUE(workerGone(f.client)) << c.script;
        // The next query starts a fresh worker.
        EXPECT_EQ(f.ask(Kind::tree, 1s), c.failure) << c.script;
    }
}

TEST(SimAccessibilityProcess, LeftoverLinesAndAClosedInputSpoilTheNextQuery) {
    // The worker writes one line too many. The first query takes its own line, and the extra one
    // is still waiting when the second query reads, so it is taken for that query's answer and
    // refused as unrelated. That failure discards the worker, and the leftovers go with it.
    ClientFixture twoLines(script("two-lines"), true);
    EXPECT_EQ(twoLines.ask(), "readings 1");
    EXPECT_EQ(twoLines.ask(), "failed: The simulator accessibility worker returned an unrelated response.");
    EXPECT_EQ(twoLines.ask(), "readings 1"); // a fresh worker answers

    // The first answer arrives before the input closes, so the fault shows only when the client
    // has a second query to hand over.
    ClientFixture closedInput(script("close-input"), true);
    EXPECT_EQ(closedInput.ask(), "readings 1");
    EXPECT_EQ(closedInput.ask(), "unavailable: The simulator accessibility worker closed its input.");
}

TEST(SimAccessibilityProcess, RepliesSplitOverSeveralWritesArriveWhole) {
    ClientFixture f(script("split"), true);
    EXPECT_EQ(f.ask(), "readings 50");
    // Asking twice shows that the first reply was consumed to its end: a remaining piece would
    // spoil the second.
    EXPECT_EQ(f.ask(), "readings 50");
}

TEST(SimAccessibilityProcess, IdsContinueAcrossRestarts) {
    ClientFixture f(script("echo"), true);
    EXPECT_EQ(f.ask(), "readings 1");
    auto first = f.client.workerPid();
    auto restarted = f.start(f.client.restart());
    f.finish(restarted);
    // The pid was saved before the restart because the client no longer reports it afterwards. A
    // restart only ends the old worker; the next query is what launches a new one.
    EXPECT_TRUE(processGone(*first));
    EXPECT_FALSE(f.client.workerPid());
    // The new process has seen one query but answers with two readings, so the id is counted by
    // the client and not by the worker.
    EXPECT_EQ(f.ask(), "readings 2");
    EXPECT_NE(f.client.workerPid(), first);
}

TEST(SimAccessibilityProcess, AllowancesAreClampedToEightSecondsAndNothingIsWrittenWithoutOne) {
    ClientFixture f(script("hang"), true);
    VirtualClock& clock = *f.virtualClock;
    // With no time allowed the query fails before a worker is even launched, as the missing pid on
    // the next line shows.
    EXPECT_EQ(f.ask(Kind::tree, 0s), "timedOut: The simulator's accessibility service didn't answer.");
    EXPECT_FALSE(f.client.workerPid());

    auto future = f.start(f.client.query(Kind::tree, {}, true, 20s));
    const Clock::TimePoint began = clock.now();
    EXPECT_THROW(f.finish(future, 50ms), ControlError);
    // The query asked for 20 s but ends at 8 s. The equality can be exact because 8 s is a whole
    // number of 50 ms steps.
    EXPECT_EQ(clock.now() - began, 8s);
}

TEST(SimAccessibilityProcess, AQueryWaitsBehindTheOneBeforeIt) {
    ClientFixture f(script("hang"), true);
    VirtualClock& clock = *f.virtualClock;
    auto slow = f.start(f.client.query(Kind::tree, {}, true, 8s));
    // The allowance of a waiting query runs from when it was asked and not from when its turn
    // comes. It times out at 1 s while the first query still holds the worker, and the first keeps
    // its full 8 s, measured from the same start.
    auto quick = f.start(f.client.query(Kind::tree, {}, true, 1s));
    const Clock::TimePoint began = clock.now();
    EXPECT_THROW(f.finish(quick, 50ms), ControlError);
    EXPECT_EQ(clock.now() - began, 1s);
    EXPECT_THROW(f.finish(slow, 50ms), ControlError);
    EXPECT_EQ(clock.now() - began, 8s);
}

TEST(SimAccessibilityProcess, CancellingTheCallerKillsTheWorker) {
    ClientFixture f(script("hang"), true);
    std::stop_source stop;
    auto future = f.start(f.client.query(Kind::tree, {}, true, 8s, CallContext(stop.get_token())));
    std::optional<pid_t> pid;
    // The stop has to come while a worker is running, or there would be no process to kill. The
    // bound is on the wall clock because the virtual one stands still here and would never end the
    // loop.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !pid && std::chrono::steady_clock::now() < until;) {
        f.pollOnce();
        pid = f.client.workerPid();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(pid);
    stop.request_stop();
    // No step is given, so the 8 s allowance can't be what ends the query. The caller gets
    // Cancelled and not a ControlError.
    EXPECT_THROW(f.finish(future), Cancelled);
    EXPECT_TRUE(processGone(*pid));
}

TEST(SimAccessibilityProcess, AnAppChangeHoldsQueriesOffAndKillsTheOneInProgress) {
    // The worker leaves a mark once it has read the query: from then on the query waits for its reply.
    char folder[] = "/tmp/sim-ax-change-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::string marker = std::string(folder) + "/read";
    ClientFixture f({standIn, {"--script", "hang", marker}}, true);
    auto inProgress = f.start(f.client.query(Kind::tree, {}, true, 8s));
    auto queued = f.start(f.client.query(Kind::tree, {}, true, 8s));
    // Waits for the mark and not for the pid: a pid appears as soon as the worker is launched,
    // which may be before it has read the query.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         ::access(marker.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until;) {
        f.pollOnce();
        std::this_thread::sleep_for(5ms);
    }
    ::unlink(marker.c_str());
    ::rmdir(folder);
    ASSERT_TRUE(f.client.workerPid());

    // Holds the change open until the test settles it, so the refusals below are checked while the
    // change is certainly unfinished.
    OneShot<> release;
    bool ran = false;
    // A coroutine lambda reaches its captures through the lambda object, which must outlive the
    // suspended coroutine; keep it a named local and not a temporary.
    std::function<boost::asio::awaitable<void>()> change = [&]() -> boost::asio::awaitable<void> {
        ran = true;
        co_await release.value();
    };
    auto changing = f.start(f.client.withAppChange(change));
    // One round lets the first change take hold before the second is asked for.
    f.pollOnce();
    // A second change, and queries, are refused while the first runs.
    std::function<boost::asio::awaitable<void>()> other = []() -> boost::asio::awaitable<void> { co_return; };
    auto second = f.start(f.client.withAppChange(other));
    try {
        f.finish(second);
        ADD_FAILURE() << "a second app change ran";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "Simulator accessibility is closed or the app is changing.");
    }
    EXPECT_EQ(f.ask(), "unavailable: Simulator accessibility is closed or the app is changing.");

    auto failure = [&](std::future<SimAccessibilityReply>& future) {
        try {
            f.finish(future);
            return std::string("answered");
        } catch (const ControlError& error) {
            return error.reason();
        }
    };
    // The two queries fail differently. The first had reached the worker and sees it exit; the
    // second was still waiting its turn and is turned away without reaching a worker.
    EXPECT_EQ(failure(inProgress), "The simulator accessibility worker exited without a response.");
    EXPECT_EQ(failure(queued), "Simulator accessibility is closed or the app is changing.");
    // The body of the change may start only after the killed worker has been dealt with, so `ran`
    // is polled for and not expected at once.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !ran && std::chrono::steady_clock::now() < until;) {
        f.pollOnce();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(ran);
    release.settle();
    f.finish(changing);
    // After the change, a query starts a fresh worker (which hangs again).
    EXPECT_EQ(f.ask(Kind::tree, 300ms, 50ms),
              "timedOut: The simulator's accessibility service didn't answer.");
}

TEST(SimAccessibilityProcess, RestartWaitsBehindAQueryAndGivesUpAfterTwoSeconds) {
    ClientFixture f(script("hang"), true);
    VirtualClock& clock = *f.virtualClock;
    auto blocking = f.start(f.client.query(Kind::tree, {}, true, 8s));
    // The restart has to wait for the query ahead of it, which could take 8 s, but gives up after
    // 2 s of the same clock. The query isn't disturbed by that and is finished separately below.
    auto restarted = f.start(f.client.restart());
    const Clock::TimePoint began = clock.now();
    try {
        f.finish(restarted, 50ms);
        ADD_FAILURE() << "the restart did not wait";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "Simulator accessibility worker cleanup could not be confirmed.");
    }
    EXPECT_EQ(clock.now() - began, 2s);
    EXPECT_THROW(f.finish(blocking, 50ms), ControlError);

    // With no worker to end, a restart completes at once and launches nothing.
    ClientFixture idle(script("echo"));
    auto nothing = idle.start(idle.client.restart());
    idle.finish(nothing);
    EXPECT_FALSE(idle.client.workerPid());
}

TEST(SimAccessibilityProcess, CloseKillsAWorkerThatIgnoresItsEndAndRefusesEverythingAfter) {
    // Closing a client that never launched a worker still reports success.
    ClientFixture never(script("echo"), true);
    auto unused = never.start(never.client.close());
    EXPECT_TRUE(never.finish(unused));

    // This worker stays after its input is closed, so closing the client has to kill it.
    ClientFixture f(script("ignore-end"), true);
    EXPECT_EQ(f.ask(), "readings 1");
    auto pid = f.client.workerPid();
    auto closed = f.start(f.client.close());
    EXPECT_TRUE(f.finish(closed));
    EXPECT_TRUE(processGone(*pid));
    // Closing again is harmless and gives the same result, while queries and restarts are refused
    // from the first close on.
    auto again = f.start(f.client.close());
    EXPECT_TRUE(f.finish(again));
    EXPECT_EQ(f.ask(), "unavailable: Simulator accessibility is closed or the app is changing.");
    auto restarted = f.start(f.client.restart());
    EXPECT_THROW(f.finish(restarted), ControlError);
}

TEST(SimAccessibilityProcess, CloseDuringAQueryKillsTheWorkerAndWaitsForTheQueryToEnd) {
    ClientFixture f(script("hang"), true);
    auto inProgress = f.start(f.client.query(Kind::tree, {}, true, 8s));
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !f.client.workerPid() && std::chrono::steady_clock::now() < until;) {
        f.pollOnce();
        std::this_thread::sleep_for(5ms);
    }
    auto pid = f.client.workerPid();
    ASSERT_TRUE(pid);
    auto closed = f.start(f.client.close());
    EXPECT_TRUE(f.finish(closed));
    // Nothing is polled between the close and this check, so the query must already have ended by
    // the time the close reported its result.
    EXPECT_EQ(inProgress.wait_for(0s), std::future_status::ready); // the query ended before the close
    EXPECT_THROW(inProgress.get(), ControlError);
    EXPECT_TRUE(processGone(*pid));
}

TEST(SimAccessibilityProcess, AMissingProgramFailsEveryQueryWithTheLaunchError) {
    ClientFixture f({"/missing-obrisk-worker", {"--simulator-accessibility-worker", standin::notesUDID}},
                    true);
    std::string first = f.ask();
    EXPECT_EQ(first.rfind("other: ", 0), 0u) << first;
    EXPECT_NE(first.find("/missing-obrisk-worker"), std::string::npos);
    // The same text again shows that a failed launch is tried afresh and leaves nothing behind
    // that changes the next error.
    EXPECT_EQ(f.ask(), first);
}

TEST(SimAccessibilityProcess, TheWorkerReadsAStandInSimulatorIntoAnElementTree) {
    // Uses the same program as the scripts, but with the worker's own arguments, so a device is
    // read here in place of a canned reply.
    auto worker = [](const char* udid) {
        return SimAccessibilityProcess::Command{standIn, {"--simulator-accessibility-worker", udid}};
    };
    ClientFixture f(worker(standin::notesUDID), true);
    auto tree = f.start(f.client.query(Kind::tree, {}, true, 8s));
    SimAccessibilityReply reply = f.finish(tree);
    std::optional<ControlNode> root = SimAX::tree(reply.readings, 390, 844);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->label, "Notes");
    EXPECT_EQ(root->role, "window");
    // Uses at() so that a tree of the wrong shape throws and fails the test instead of reading
    // past the end.
    const ControlNode& newNote = root->children.at(0).children.at(0);
    EXPECT_EQ(newNote.label, "New Note");
    EXPECT_EQ(newNote.role, "button");
    EXPECT_TRUE(newNote.interactive);
    EXPECT_EQ(root->children.at(1).value, "Shopping");

    auto alert = f.start(f.client.query(Kind::application, standin::springBoardPid, true, 8s));
    std::optional<ControlNode> springBoard = SimAX::tree(f.finish(alert).readings, 390, 844);
    ASSERT_TRUE(springBoard);
    EXPECT_EQ(springBoard->children.at(0).role, "alert");
    auto foreground = f.start(f.client.query(Kind::foreground, {}, true, 8s));
    EXPECT_EQ(f.finish(foreground).bundle, "com.example.notes");
    auto geometry = f.start(f.client.query(Kind::geometry, {}, true, 8s));
    EXPECT_EQ(f.finish(geometry).rootFrame, (SimAXRect{0, 0, 390, 844}));

    ClientFixture modern(worker(standin::modernUDID), true);
    EXPECT_EQ(modern.ask(Kind::tree, 8s), "readings 5");
    ClientFixture shutDown(worker(standin::shutDownUDID), true);
    EXPECT_EQ(shutDown.ask(Kind::tree, 8s), "unavailable: The simulator is not booted.");
    // An id with no device behind it has a reason of its own, distinct from that of a device that
    // is shut down.
    ClientFixture gone(worker("5A5A0009-0000-4000-8000-000000000009"), true);
    EXPECT_EQ(gone.ask(Kind::tree, 8s), "unavailable: This simulator no longer exists.");
}

TEST(SimAccessibilityProcessChild, PollTimeOutsRoundUpAndStopAtTheLargestInt) {
    // The argument is in nanoseconds: 1,500,000 is 1.5 ms and rounds up to 2, since rounding down
    // would wake before the deadline. Zero still gives 1, so poll is never asked to return at
    // once.
    EXPECT_EQ(SimAccessibilityProcess::Child::pollMilliseconds(1500000), 2);
    EXPECT_EQ(SimAccessibilityProcess::Child::pollMilliseconds(0), 1);
    // Thirty days are 2,592,000,000 ms, more than the 2,147,483,647 an int holds, so the result is
    // capped. The first factor is 64-bit because the product would overflow an int.
    EXPECT_EQ(SimAccessibilityProcess::Child::pollMilliseconds(std::int64_t(30) * 24 * 3600 * 1000000000),
              INT_MAX);
}

TEST(SimAccessibilityProcessChild, TheTimeLeftIsReadOnTheClockTheChildWasGiven) {
    // A worker takes far longer than a virtual millisecond to start and answer; while that clock
    // stands still its deadline has not come, however long the answer takes on the wall.
    VirtualClock clock;
    SimAccessibilityProcess::Child echo(script("echo"), clock);
    echo.start();
    // Id 1 makes the echoing worker answer with one reading, and check(1) verifies that the reply
    // belongs to this query.
    SimAccessibilityQuery query{1, Kind::tree, std::nullopt, true};
    echo.write(query.line(), clock.now() + 1ms);
    SimAccessibilityReply reply = SimAccessibilityReply::decode(echo.read(clock.now() + 1ms));
    EXPECT_NO_THROW(reply.check(1));
    EXPECT_EQ(reply.readings.size(), 1u);
    EXPECT_TRUE(echo.stop(clock.now() + 2s));
}

TEST(SimAccessibilityProcessChild, StopGivesAShortGraceThenKillsAndReportsWhatItSaw) {
    Clock& clock = Clock::live();
    // A worker that leaves at the end of its input is never killed.
    SimAccessibilityProcess::Child echo(script("echo"), clock);
    echo.start();
    EXPECT_TRUE(echo.stop(clock.now() + 2s));
    EXPECT_TRUE(echo.stop(clock.now() + 2s)); // stopping twice finds nothing running

    SimAccessibilityProcess::Child stubborn(script("ignore-end"), clock);
    stubborn.start();
    pid_t pid = stubborn.pid();
    // The result is ignored because with no time left the end of the process may not have been
    // seen yet. The second stop has time to confirm it.
    stubborn.stop(clock.now() - 1s); // no time left: killed at once, without a grace
    EXPECT_TRUE(stubborn.stop(clock.now() + 2s));
    EXPECT_TRUE(processGone(pid));

    SimAccessibilityProcess::Child never(script("echo"), clock);
    // A child that was never started counts as stopped, even with a deadline that is already due.
    EXPECT_TRUE(never.stop(clock.now()));
}

} // namespace
} // namespace obrisk
