#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/ProcessRunner.h"
#include "ErrorSupport.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Clock.h"
#include "Runtime/Paths.h"
#include "ScarceDescriptors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

ProcessRequest shell(const std::string& script, double timeout = 20, std::int64_t cap = 1 << 20) {
    return ProcessRequest("/bin/sh", {"-c", script}, timeout, cap);
}

DeviceManagementError runFailure(const ProcessRequest& request, const LineCallback& onLine = {}) {
    return failureOf([&] { SystemProcessRunner().runBlocking(request, onLine); });
}

// Our own child is gone only once it is reaped: waiting for it finds no such child.
bool reaped(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0 && errno == ECHILD;
}

// A grandchild is not ours to reap: it is gone once it has no entry or is a zombie awaiting its
// new parent.
bool goneSoon(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        if (!status) {
            return true;
        }
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

pid_t readPid(const fs::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

TEST(ProcessRunner, RefusesUnsafeRequestsWithoutStartingAnything) {
    PrivateFolder work("runner");
    std::string touch = "touch '" + (work.path() / "started").string() + "'";
    auto base = [&] { return shell(touch); };
    std::vector<std::pair<std::string, ProcessRequest>> cases;
    cases.emplace_back("relative", ProcessRequest("bin/sh", {"-c", touch}, 5, 100));
    cases.emplace_back("url", ProcessRequest("file:///bin/sh", {"-c", touch}, 5, 100));
    for (double timeout : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        auto request = base();
        request.timeout = timeout;
        cases.emplace_back("timeout", request);
    }
    auto noCap = base();
    noCap.maxOutputBytes = 0;
    cases.emplace_back("cap", noCap);
    cases.emplace_back("nul argument",
                       ProcessRequest("/bin/sh", {"-c", touch + std::string(1, '\0')}, 5, 100));
    for (auto environment : std::vector<std::map<std::string, std::string>>{
             {{"", "x"}}, {{"A=B", "x"}}, {{"A", std::string("x\0y", 3)}}}) {
        auto request = base();
        request.environment = environment;
        cases.emplace_back("environment", request);
    }
    auto folder = base();
    folder.currentDirectory = "tmp";
    cases.emplace_back("folder", folder);
    for (const auto& [name, request] : cases) {
        EXPECT_EQ(runFailure(request), DeviceManagementError::invalidInput("Invalid process request"))
            << name;
    }
    EXPECT_FALSE(fs::exists(work.path() / "started"));
}

TEST(ProcessRunner, OutputCapHoldsExactlyAndOneByteMoreFailsAndKills) {
    SystemProcessRunner runner;
    // 6 bytes on stdout and 4 on stderr: exactly at a cap of 10.
    auto output = runner.runBlocking(shell("printf 123456; printf abcd >&2", 20, 10));
    EXPECT_EQ(output.standardOutput, "123456");
    EXPECT_EQ(output.standardError, "abcd");
    EXPECT_EQ(runner.runBlocking(shell("true", 20, 1)).standardOutput, "");

    PrivateFolder work("runner");
    auto pidFile = work.path() / "pid";
    for (std::string extra : {"printf x", "printf x >&2"}) {
        std::string script = "echo $$ > '" + pidFile.string() + "'; printf 123456; printf abcd >&2; " +
                             extra + "; exec sleep 30";
        EXPECT_EQ(runFailure(shell(script, 20, 10)), DeviceManagementError::outputLimit()) << extra;
        EXPECT_TRUE(reaped(readPid(pidFile)));
    }
}

// Runs a request on a thread of its own, so that the test can move the runner's clock meanwhile.
class RunInBackground {
public:
    RunInBackground(Clock& clock, ProcessRequest request, LineCallback onLine = {})
        : thread_([this, &clock, request = std::move(request), onLine = std::move(onLine)] {
              try {
                  output_ = SystemProcessRunner(clock).runBlocking(request, onLine);
              } catch (...) {
                  error_ = std::current_exception();
              }
              done_.set_value();
          }) { }
    ~RunInBackground() { thread_.join(); }

    // The run's output or its failure, once it has ended; a run that does not end fails the test.
    ProcessOutput result() {
        auto done = done_.get_future();
        if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the run did not end";
            done.wait(); // the run's thread still uses this object
        }
        if (error_) {
            std::rethrow_exception(error_);
        }
        return *output_;
    }

private:
    std::promise<void> done_;
    std::optional<ProcessOutput> output_;
    std::exception_ptr error_;
    std::thread thread_;
};

TEST(ProcessRunner, TimeOutOnTheClockKillsAChildThatIgnoresTermAndItsGrandchild) {
    PrivateFolder work("runner");
    auto child = work.path() / "child", grandchild = work.path() / "grandchild";
    std::string script = "trap '' TERM; echo $$ > '" + child.string() + "'; sleep 30 & echo $! > '" +
                         grandchild.string() + "'; echo started; wait";
    VirtualClock clock;
    std::promise<void> started;
    RunInBackground run(clock, shell(script, 5), [&](const std::string& line) {
        if (line == "started") {
            started.set_value();
        }
    });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(failureOf([&] { run.result(); }), DeviceManagementError::timeout());
    EXPECT_TRUE(reaped(readPid(child)));
    EXPECT_TRUE(goneSoon(readPid(grandchild)));
    EXPECT_EQ(clock.sleeperCount(), 0u) << "the run leaves no sleeper behind";
}

TEST(ProcessRunner, ASuccessWhoseGrandchildKeepsTheOutputOpenEndsAfterTheDrainWindow) {
    PrivateFolder work("runner");
    auto grandchild = work.path() / "grandchild";
    // The grandchild inherits standard output and keeps it open long after its parent exits.
    std::string script = "sleep 30 & echo $! > '" + grandchild.string() + "'; echo done";
    VirtualClock clock;
    RunInBackground run(clock, shell(script, 20));
    clock.waitForSleepers(2); // the time-out, and the drain window that began at the exit
    clock.advance(ChildProcess::drainWindow);
    EXPECT_EQ(run.result().standardOutput, "done\n");
    // A success leaves the group alone: the grandchild may be a server the tool started.
    pid_t left = readPid(grandchild);
    EXPECT_EQ(::kill(left, 0), 0);
    ::kill(left, SIGKILL);
}

TEST(ProcessRunner, AFailureWhoseGrandchildKeepsTheOutputOpenReportsTheStatusAndKillsTheGroup) {
    PrivateFolder work("runner");
    auto grandchild = work.path() / "grandchild";
    std::string script = "sleep 30 & echo $! > '" + grandchild.string() + "'; echo late >&2; exit 4";
    VirtualClock clock;
    RunInBackground run(clock, shell(script, 20));
    clock.waitForSleepers(2);
    clock.advance(ChildProcess::drainWindow);
    EXPECT_EQ(failureOf([&] { run.result(); }), DeviceManagementError::commandFailed("/bin/sh", 4, "late\n"));
    EXPECT_TRUE(goneSoon(readPid(grandchild)));
}

TEST(ProcessRunner, ExitStatusesAndCompleteOutput) {
    auto failed = runFailure(shell("echo oops >&2; exit 3"));
    EXPECT_EQ(failed, DeviceManagementError::commandFailed("/bin/sh", 3, "oops\n"));
    EXPECT_EQ(failed.errorDescription(), "sh exited 3: oops\n");
    EXPECT_EQ(runFailure(shell("kill -9 $$")).status(), 137);
    // Everything still in the pipes when the child exits is kept.
    auto output = SystemProcessRunner().runBlocking(shell("head -c 300000 /dev/zero; exit 0", 20, 1 << 20));
    EXPECT_EQ(output.standardOutput.size(), 300000u);
}

TEST(ProcessRunner, LinesSplitAtLineFeedsOnly) {
    struct Case {
        std::string script;
        std::vector<std::string> lines;
    };
    std::vector<Case> cases = {
        {"printf 'a\\nb'", {"a", "b"}},
        {"printf 'a\\r\\n'", {"a\r"}},
        {"printf '\\n\\n'", {"", ""}},
        {"printf 'x\\rz'", {"x\rz"}},
        {"printf 'out\\n'; sleep 0.05; printf 'err\\n' >&2", {"out", "err"}},
        {"printf '\\377ok\\n'", {"\xEF\xBF\xBDok"}},
    };
    for (const auto& [script, expected] : cases) {
        std::vector<std::string> lines;
        SystemProcessRunner().runBlocking(shell(script),
                                          [&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(lines, expected) << script;
    }
}

TEST(ProcessRunner, OutputLeftToTheLinesIsNotKeptButStillCounts) {
    auto request =
        shell("i=0; while [ $i -lt 500 ]; do echo line$i; i=$((i+1)); done; echo oops >&2", 20, 1 << 16);
    request.keepsStandardOutput = false;
    std::size_t lines = 0;
    auto output = SystemProcessRunner().runBlocking(request, [&](const std::string&) { ++lines; });
    EXPECT_EQ(lines, 501u);
    EXPECT_EQ(output.standardOutput, "");
    EXPECT_EQ(output.standardError, "oops\n");
    request.maxOutputBytes = 1000;
    EXPECT_EQ(runFailure(request, [](const std::string&) {}).kind(),
              DeviceManagementError::Kind::outputLimit);
}

TEST(ProcessRunner, ChildSeesEmptyInputItsFolderAndExactlyTheGivenEnvironment) {
    SystemProcessRunner runner;
    EXPECT_EQ(runner.runBlocking(shell("cat; echo done")).standardOutput, "done\n");

    auto request = ProcessRequest("/usr/bin/env", {}, 20, 1 << 16);
    request.environment = std::map<std::string, std::string>{{"B", "2"}, {"A", ""}};
    EXPECT_EQ(runner.runBlocking(request).standardOutput, "A=\nB=2\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n");
    request.environment = std::map<std::string, std::string>{{"PATH", "/opt/tools"}};
    EXPECT_EQ(runner.runBlocking(request).standardOutput, "PATH=/opt/tools\n");

    auto inFolder = shell("pwd");
    inFolder.currentDirectory = "/usr";
    EXPECT_EQ(runner.runBlocking(inFolder).standardOutput, "/usr\n");
}

TEST(ProcessRunner, SpawnFailuresArePosixErrors) {
    try {
        SystemProcessRunner().runBlocking(ProcessRequest("/no/such/tool", {}, 5, 100));
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

TEST(ProcessRunner, CancellationBeforeSpawnStartsNothing) {
    PrivateFolder work("runner");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(SystemProcessRunner().runBlocking(shell("touch '" + (work.path() / "x").string() + "'"), {},
                                                   stop.get_token()),
                 Cancelled);
    EXPECT_FALSE(fs::exists(work.path() / "x"));
}

TEST(ProcessRunner, CancellationWhileRunningKillsTheGroupAndReaps) {
    PrivateFolder work("runner");
    auto grandchild = work.path() / "grandchild";
    std::stop_source stop;
    std::string script = "sleep 30 & echo $! > '" + grandchild.string() + "'; echo started; wait";
    pid_t child = 0;
    EXPECT_THROW(SystemProcessRunner().runBlocking(
                     shell("echo $$; " + script),
                     [&](const std::string& line) {
                         if (line == "started") {
                             stop.request_stop();
                         } else if (child == 0) {
                             child = std::stoi(line);
                         }
                     },
                     stop.get_token()),
                 Cancelled);
    EXPECT_TRUE(reaped(child));
    EXPECT_TRUE(goneSoon(readPid(grandchild)));
}

TEST(ProcessRunner, SpawnFailuresKeepTheirOwnCode) {
    // With no descriptor left, the pipes fail with EMFILE, not a generic I/O error.
    SystemProcessRunner runner; // the live clock is made before descriptors run out
    // One run while descriptors remain: the undefined-behaviour checker checks each dynamic type
    // the first time it meets it, with a pipe of its own, which it could not make below.
    EXPECT_NO_THROW(runner.runBlocking(shell("true")));
    std::error_code code;
    try {
        throw std::system_error(EMFILE, std::generic_category(), "the error the run below meets");
    } catch (const std::system_error& error) {
        code = error.code();
    }
    code.clear();
    {
        testing::ScarceDescriptors scarce(1); // not enough for a pipe
        try {
            runner.runBlocking(shell("true"));
        } catch (const std::system_error& error) {
            code = error.code();
        }
    }
    EXPECT_EQ(code, std::errc::too_many_files_open);
}

boost::asio::awaitable<std::string> runThroughCoroutine(ProcessRunner& runner, const fs::path& fifo) {
    // The child waits for a line that only this executor's other work gives it.
    ProcessOutput output = co_await runner.run(shell("cat '" + fifo.string() + "'", 10));
    co_return output.standardOutput;
}

TEST(ProcessRunner, CoroutineCallerIsNotBlockedAndGetsTheResult) {
    PrivateFolder work("runner");
    auto fifo = work.path() / "line";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    boost::asio::io_context main;
    SystemProcessRunner runner;
    auto result = submitTo(main.get_executor(), runThroughCoroutine(runner, fifo));
    // Runs on the same single thread while the child runs; a blocked caller would leave the
    // child waiting until its time-out.
    boost::asio::post(main, [&] { std::ofstream(fifo) << "hello\n"; });
    main.run();
    EXPECT_EQ(result.get(), "hello\n");

    std::stop_source stop;
    stop.request_stop();
    main.restart();
    auto cancelled = submitTo(main.get_executor(), runner.run(shell("true"), {}, stop.get_token()));
    main.run();
    EXPECT_THROW(cancelled.get(), Cancelled);
}

} // namespace
} // namespace obrisk
