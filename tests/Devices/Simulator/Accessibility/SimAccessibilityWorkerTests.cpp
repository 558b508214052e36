// Worker mode in this process, on pipes and in virtual time; and the worker program as a child.

#include "Devices/Simulator/Accessibility/SimAccessibilityWorker.h"

#include "AccessibilityFixture.h"
#include "Runtime/OneShot.h"
#include "Runtime/Signals.h"
#include "SimAXStandIn.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrisk {
namespace {

using namespace testing;

// A host with one device whose facts a test sets; its screen comes from `model`.
struct TestHost final : SimAccessibilityWorkerHost {
    explicit TestHost(Clock& clock) : clock(clock) { }
    Clock& clock;
    SimAXModel model;
    bool booted = true;
    std::optional<std::string> version = "18.2";
    std::optional<ControlError> lookupFailure;
    std::atomic<int> bootstraps{0};
    std::atomic<int> channels{0};
    OneShot<> lookupBlocked; // when set, device() waits until the test settles `lookupReleased`
    OneShot<> lookupReleased;
    bool blockLookup = false;
    std::shared_ptr<SimAccessibilityModelService> service =
        std::make_shared<SimAccessibilityModelService>(clock, [this] { return model; });

    SimAccessibilityDeviceView device(const std::string&) override {
        if (blockLookup) {
            lookupBlocked.settle();
            lookupReleased.wait();
        }
        if (lookupFailure) {
            throw *lookupFailure;
        }
        return SimAccessibilityDeviceView{booted, version, nullptr};
    }
    std::shared_ptr<SimAccessibilityChannel> channel(const SimAccessibilityDeviceView&) override {
        ++channels;
        return service;
    }
    void bootstrap(const SimAccessibilityDeviceView&, Clock::Duration) override { ++bootstraps; }
};

// A worker on two pipes; the test thread runs its tasks and moves virtual time only while the
// worker waits on it.
struct WorkerFixture {
    WorkerFixture() {
        ignoreSigpipe();
        int in[2];
        int out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
        inputWorker = in[0];
        inputTest = in[1];
        outputTest = out[0];
        outputWorker = out[1];
        ::fcntl(outputWorker, F_SETFL, 0); // the worker writes blocking, as to a real standard output
        SimAccessibilityWorker::Options options{inputWorker, outputWorker, &clock, io.get_executor(),
                                                [this](int status) { exitStatus = status; }};
        worker = std::make_unique<SimAccessibilityWorker>(standin::notesUDID, host, std::move(options));
        worker->start();
    }
    ~WorkerFixture() {
        closeInput();
        worker.reset();
        for (int fd : {inputWorker, outputTest, outputWorker}) {
            ::close(fd);
        }
    }

    // The io_context outlives the clock, whose timers may still hold the reader's strand.
    boost::asio::io_context io;
    VirtualClock clock;
    TestHost host{clock};
    std::atomic<int> exitStatus{-1};
    int inputWorker = -1, inputTest = -1, outputTest = -1, outputWorker = -1;
    std::unique_ptr<SimAccessibilityWorker> worker;
    std::string received;

    void closeInput() {
        if (inputTest >= 0) {
            ::close(inputTest);
            inputTest = -1;
        }
    }
    void send(const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            ssize_t wrote = ::write(inputTest, bytes.data() + at, bytes.size() - at);
            ASSERT_GT(wrote, 0);
            at += static_cast<std::size_t>(wrote);
        }
    }
    void ask(SimAccessibilityQuery::Kind kind, std::uint64_t id = 1, std::optional<bool> prepare = true,
             std::optional<std::int32_t> pid = std::nullopt) {
        send(SimAccessibilityQuery{id, kind, pid, prepare}.line());
    }

    // The next reply line, running the worker's tasks; virtual time jumps to the next timer whenever
    // the worker has nothing else to do but wait for one (beyond its watchdog). Nothing when the
    // worker exits first.
    std::optional<std::string> nextLine(Clock::Duration limit = 60s, int rounds = 30000) {
        const Clock::TimePoint began = clock.now();
        int idle = 0;
        for (int round = 0; round < rounds && clock.now() - began <= limit; ++round) {
            std::size_t feed = received.find('\n');
            if (feed != std::string::npos) {
                std::string line = received.substr(0, feed);
                received.erase(0, feed + 1);
                return line;
            }
            if (exitStatus != -1) {
                return std::nullopt;
            }
            io.restart();
            std::size_t ran = io.poll();
            char chunk[65536];
            ssize_t got = ::read(outputTest, chunk, sizeof chunk);
            if (got > 0) {
                received.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            if (ran > 0) {
                idle = 0;
                continue;
            }
            // Several quiet rounds in a row: the worker waits on a timer, not on this thread.
            if (++idle >= 3 && clock.sleeperCount() >= 2) {
                clock.advanceToNext();
                idle = 0;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return std::nullopt;
    }

    SimAccessibilityReply reply() {
        auto line = nextLine();
        EXPECT_TRUE(line) << "no reply; exit status " << exitStatus;
        return line ? SimAccessibilityReply::decode(*line) : SimAccessibilityReply{};
    }

    // Waits (in real time, up to a minute) for the worker to exit; its status, or -1.
    int exited() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (exitStatus == -1 && std::chrono::steady_clock::now() < limit) {
            io.restart();
            io.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return exitStatus;
    }
};

std::string errorText(const SimAccessibilityReply& reply) {
    return reply.error ? std::string(reply.error->kindText()) + ": " + reply.error->reason() : "none";
}

TEST(SimAccessibilityWorker, AnswersEachKindFromTheFrontApplication) {
    WorkerFixture f;
    f.host.model = standin::notesModel();
    f.ask(SimAccessibilityQuery::Kind::tree, 1);
    SimAccessibilityReply tree = f.reply();
    EXPECT_EQ(tree.id, 1u);
    ASSERT_EQ(tree.readings.size(), 5u);
    EXPECT_EQ(tree.readings[0].label, "Notes");
    EXPECT_EQ(tree.rootFrame, (SimAXRect{0, 0, 390, 844}));

    f.ask(SimAccessibilityQuery::Kind::geometry, 2);
    SimAccessibilityReply geometry = f.reply();
    EXPECT_TRUE(geometry.readings.empty());
    EXPECT_EQ(geometry.rootFrame, (SimAXRect{0, 0, 390, 844}));

    f.ask(SimAccessibilityQuery::Kind::foreground, 3);
    EXPECT_EQ(f.reply().bundle, "com.example.notes");

    f.ask(SimAccessibilityQuery::Kind::application, 4, true, standin::springBoardPid);
    SimAccessibilityReply alert = f.reply();
    ASSERT_EQ(alert.readings.size(), 4u);
    EXPECT_EQ(alert.readings[1].automation, 7);

    f.ask(SimAccessibilityQuery::Kind::application, 5, true, 77);
    EXPECT_EQ(errorText(f.reply()),
              "unavailable: The simulator did not expose the requested application's accessibility.");
    EXPECT_EQ(f.exitStatus, -1);
    // The device is looked up for every query; the channel only for the reader, which is kept.
    EXPECT_EQ(f.host.channels, 1);
}

TEST(SimAccessibilityWorker, AGeometryWithoutAFrameIsTheZeroRectangle) {
    WorkerFixture f;
    f.host.model.frontmost =
        SimAXModelApplication{1, withAttributes({{61, SimAXValue(SimAXNumber::integer(2))}})};
    f.ask(SimAccessibilityQuery::Kind::geometry);
    EXPECT_EQ(f.reply().rootFrame, SimAXRect{});
}

TEST(SimAccessibilityWorker, QueryFailuresBecomeErrorReplies) {
    WorkerFixture f;
    f.host.model = standin::notesModel();
    f.host.booted = false;
    f.ask(SimAccessibilityQuery::Kind::tree, 1);
    EXPECT_EQ(errorText(f.reply()), "unavailable: The simulator is not booted.");
    f.host.booted = true;
    f.host.version = "27..0";
    f.ask(SimAccessibilityQuery::Kind::tree, 2);
    EXPECT_EQ(errorText(f.reply()), "unsupported: The simulator runtime version is invalid.");
    f.host.version = "18.2";
    f.host.lookupFailure = ControlError::unavailable("This simulator no longer exists.");
    f.ask(SimAccessibilityQuery::Kind::tree, 3);
    EXPECT_EQ(errorText(f.reply()), "unavailable: This simulator no longer exists.");
    f.host.lookupFailure.reset();
    f.ask(SimAccessibilityQuery::Kind::foreground, 4);
    EXPECT_EQ(f.reply().bundle, "com.example.notes");
}

TEST(SimAccessibilityWorker, OlderRuntimesWakeAccessibilityUnlessPreparationIsRefused) {
    WorkerFixture f;
    // Nothing in front: the wake loop enables accessibility once and polls until its budget ends.
    f.ask(SimAccessibilityQuery::Kind::foreground, 1, true);
    EXPECT_EQ(errorText(f.reply()), "unavailable: The simulator has no app in front yet.");
    EXPECT_EQ(f.host.service->requestCount(11), 1);
    EXPECT_GT(f.host.service->requestCount(4), 40);

    f.ask(SimAccessibilityQuery::Kind::foreground, 2, false);
    EXPECT_EQ(errorText(f.reply()), "unavailable: The simulator has no app in front yet.");
    EXPECT_EQ(f.host.service->requestCount(11), 1);
    EXPECT_EQ(f.host.bootstraps, 0);
}

TEST(SimAccessibilityWorker, NewerRuntimesBootstrapThenRetryTheFrontAppForThreeSeconds) {
    WorkerFixture f;
    f.host.version = "27.0";
    const Clock::TimePoint began = f.clock.now();
    f.ask(SimAccessibilityQuery::Kind::tree, 1, true);
    EXPECT_EQ(errorText(f.reply()), "unavailable: The simulator has no app in front yet.");
    EXPECT_EQ(f.host.bootstraps, 1);
    // Reads 150 ms apart until 3 s have passed.
    EXPECT_EQ(f.host.service->requestCount(4), 21);
    EXPECT_EQ(f.clock.now() - began, std::chrono::milliseconds(3000));

    f.host.model = standin::notesModel();
    f.ask(SimAccessibilityQuery::Kind::tree, 2, false);
    EXPECT_EQ(f.reply().readings.size(), 5u);
    EXPECT_EQ(f.host.bootstraps, 1);
    EXPECT_EQ(f.host.service->requestCount(11), 0);
}

TEST(SimAccessibilityWorker, AThinTreeIsReadAgainUntilItFillsOrFiveSecondsPass) {
    WorkerFixture f;
    f.host.model.frontmost = SimAXModelApplication{1, labelled("Loading", 2)};
    const Clock::TimePoint began = f.clock.now();
    f.ask(SimAccessibilityQuery::Kind::tree);
    SimAccessibilityReply thin = f.reply();
    ASSERT_EQ(thin.readings.size(), 1u);
    EXPECT_EQ(f.clock.now() - began, std::chrono::seconds(5));
    EXPECT_EQ(f.host.service->requestCount(11), 1);
    EXPECT_GE(f.host.service->requestCount(4), 45);

    // A few readings under a labelled root with children are final at once.
    f.host.model = standin::notesModel();
    std::int64_t before = f.host.service->requestCount(4);
    const Clock::TimePoint again = f.clock.now();
    f.ask(SimAccessibilityQuery::Kind::tree, 2);
    EXPECT_EQ(f.reply().readings.size(), 5u);
    EXPECT_EQ(f.clock.now(), again);
    EXPECT_EQ(f.host.service->requestCount(4), before + 1);
}

TEST(SimAccessibilityWorker, ASilentServiceIsATimeOutBeforeTheWatchdog) {
    WorkerFixture f;
    f.host.model = standin::notesModel();
    f.host.service->script().delay = [](const SimAXRequest& request) -> std::optional<Clock::Duration> {
        return request.requestType == 5 ? std::nullopt
                                        : std::optional<Clock::Duration>(Clock::Duration::zero());
    };
    const Clock::TimePoint began = f.clock.now();
    f.ask(SimAccessibilityQuery::Kind::tree);
    EXPECT_EQ(errorText(f.reply()), "timedOut: The UI tree took too long to read.");
    EXPECT_LE(f.clock.now() - began, SimAccessibilityWorker::queryBudget);
    EXPECT_EQ(f.exitStatus, -1);
}

TEST(SimAccessibilityWorker, ExitStatuses) {
    {
        WorkerFixture f; // end of input
        f.closeInput();
        EXPECT_EQ(f.exited(), 0);
    }
    for (const char* bad : {"\n", "{\"id\":1}\n", "{\"id\":1,\"kind\":\"application\"}\n",
                            "{\"id\":1,\"kind\":\"application\",\"pid\":0}\n", "not json\n"}) {
        WorkerFixture f;
        f.send(bad);
        EXPECT_EQ(f.exited(), 64) << bad;
    }
    {
        WorkerFixture f; // a query not answered 8 s after it began to be served
        f.host.blockLookup = true;
        f.ask(SimAccessibilityQuery::Kind::tree);
        f.host.lookupBlocked.wait();
        f.clock.advance(std::chrono::milliseconds(7999));
        EXPECT_EQ(f.exitStatus, -1);
        f.clock.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(f.exited(), 70);
        f.host.lookupReleased.settle();
    }
    {
        WorkerFixture f; // a reply over 4 MiB
        std::vector<Element> rows;
        for (int i = 0; i < 3000; ++i) {
            rows.push_back(labelled(std::string(1500, 'x')));
        }
        f.host.model.frontmost = SimAXModelApplication{1, labelled("Big", 2, rows)};
        f.ask(SimAccessibilityQuery::Kind::tree);
        EXPECT_EQ(f.exited(), 65);
    }
    {
        WorkerFixture f; // nobody reads the replies any more
        f.host.model = standin::notesModel();
        ::close(f.outputTest);
        f.outputTest = ::open("/dev/null", O_RDONLY);
        f.ask(SimAccessibilityQuery::Kind::foreground);
        EXPECT_EQ(f.exited(), 1);
    }
}

TEST(SimAccessibilityWorker, PendingInputIsCappedAtFourMebibytes) {
    std::string query =
        SimAccessibilityQuery{1, SimAccessibilityQuery::Kind::foreground, std::nullopt, true}.line();
    query.pop_back();
    for (std::size_t total :
         {SimAccessibilityWorker::maxPendingInput, SimAccessibilityWorker::maxPendingInput + 1}) {
        WorkerFixture f;
        f.host.model = standin::notesModel();
        // White space pads the query so that the line with its feed is `total` bytes.
        f.send(query + std::string(total - query.size() - 1, ' ') + "\n");
        if (total == SimAccessibilityWorker::maxPendingInput) {
            EXPECT_EQ(f.reply().bundle, "com.example.notes");
        } else {
            EXPECT_EQ(f.exited(), 64);
        }
    }
}

TEST(SimAccessibilityWorker, QueriesInOneReadOrSplitOverReadsAreAnsweredInOrder) {
    WorkerFixture f;
    f.host.model = standin::notesModel();
    std::string two =
        SimAccessibilityQuery{7, SimAccessibilityQuery::Kind::foreground, std::nullopt, true}.line() +
        SimAccessibilityQuery{8, SimAccessibilityQuery::Kind::geometry, std::nullopt, true}.line();
    f.send(two);
    EXPECT_EQ(f.reply().id, 7u);
    EXPECT_EQ(f.reply().id, 8u);
    std::string split =
        SimAccessibilityQuery{9, SimAccessibilityQuery::Kind::foreground, std::nullopt, true}.line();
    f.send(split.substr(0, 10));
    EXPECT_FALSE(f.nextLine(std::chrono::milliseconds(0), 20));
    f.send(split.substr(10));
    EXPECT_EQ(f.reply().id, 9u);
}

TEST(SimAccessibilityWorker, UDIDsAreTakenOnlyInTheirHyphenatedForm) {
    EXPECT_EQ(SimAccessibilityWorker::canonicalUDID("5a5a0001-0000-4000-8000-00000000000a"),
              "5A5A0001-0000-4000-8000-00000000000A");
    for (const char* bad :
         {"5A5A00010000400080000000000000001", "{5A5A0001-0000-4000-8000-000000000001}",
          "5A5A0001-0000-4000-8000-00000000000G", "5A5A0001+0000-4000-8000-000000000001", ""}) {
        EXPECT_FALSE(SimAccessibilityWorker::canonicalUDID(bad)) << bad;
    }
}

// The worker program as a child: its arguments and its end (and what it printed, when asked).
int runStandIn(std::vector<std::string> arguments, const std::string& input = "",
               std::string* printed = nullptr) {
    std::string program = std::string(OBRISK_BIN_DIR) + "/sim-ax-standin";
    std::vector<char*> argv{program.data()};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    char chunk[4096];
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;) {
        if (printed) {
            printed->append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SimAccessibilityWorkerProgram, ArgumentsDecideWorkerModeAndItsExit) {
    const std::string flag(SimAccessibilityWorker::flag);
    EXPECT_EQ(runStandIn({flag}), 64);
    EXPECT_EQ(runStandIn({flag, standin::notesUDID, "extra"}), 64);
    EXPECT_EQ(runStandIn({flag, "5A5A00010000400080000000000000001"}), 64);
    EXPECT_EQ(runStandIn({flag, "5a5a0001-0000-4000-8000-000000000001"}), 0); // end of input
    EXPECT_EQ(runStandIn({flag, standin::notesUDID}, "\n"), 64);
    EXPECT_EQ(runStandIn({"--agent"}), 2); // not a worker: the program goes its own way
}

TEST(SimAccessibilityWorkerProgram, AClientStartsItsOwnProgramAsTheWorker) {
    // The program asks itself: the client's default command is the running program, whatever name
    // it was started by.
    std::string printed;
    EXPECT_EQ(runStandIn({"--self-query", standin::notesUDID}, "", &printed), 0);
    EXPECT_EQ(printed, "5 readings\n");
}

} // namespace
} // namespace obrisk
