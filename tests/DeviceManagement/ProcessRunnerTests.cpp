#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/ProcessRunner.h"
#include "ErrorSupport.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

ProcessRequest shell(const std::string& script, double timeout = 20, std::int64_t cap = 1 << 20) {
    return ProcessRequest("/bin/sh", {"-c", script}, timeout, cap);
}

DeviceManagementError runFailure(const ProcessRequest& request, const LineCallback& onLine = {}) {
    return failureOf([&] { SystemProcessRunner().runBlocking(request, onLine); });
}

// True once the process is gone (or only a zombie of someone else's, never of ours).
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
        EXPECT_TRUE(goneSoon(readPid(pidFile)));
    }
}

TEST(ProcessRunner, TimeOutKillsAChildThatIgnoresTermAndItsGrandchild) {
    PrivateFolder work("runner");
    auto child = work.path() / "child", grandchild = work.path() / "grandchild";
    std::string script = "trap '' TERM; echo $$ > '" + child.string() + "'; sleep 30 & echo $! > '" +
                         grandchild.string() + "'; wait";
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runFailure(shell(script, 0.5)), DeviceManagementError::timeout());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(goneSoon(readPid(child)));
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
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(SystemProcessRunner().runBlocking(
                     shell(script),
                     [&](const std::string& line) {
                         if (line == "started") {
                             stop.request_stop();
                         }
                     },
                     stop.get_token()),
                 Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(goneSoon(readPid(grandchild)));
}

boost::asio::awaitable<std::string> runThroughCoroutine(ProcessRunner& runner) {
    ProcessOutput output = co_await runner.run(shell("echo hello"));
    co_return output.standardOutput;
}

TEST(ProcessRunner, CoroutineCallerIsNotBlockedAndGetsTheResult) {
    boost::asio::io_context main;
    SystemProcessRunner runner;
    auto result = submitTo(main.get_executor(), runThroughCoroutine(runner));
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
