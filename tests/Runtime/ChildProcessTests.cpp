/*
 * Starts real programs such as /bin/sh and /bin/cat and checks what is reported about their
 * output, input, signals and end. Output is gathered in three ways: pumpAll() works on the calling
 * thread until the child has ended, readToEnd() collects chunks from a reader thread, and
 * firstLine() reads a descriptor obtained from takeOutput(). Scripts that print "ready" use the
 * last way as a handshake, so the test acts only once the shell has closed its input or set its
 * trap.
 */
#include "Runtime/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <system_error>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

ChildProcess::Launch shell(std::string script) {
    return {.executable = "/bin/sh", .arguments = {"-c", std::move(script)}};
}

struct Outputs {
    std::string standardOutput;
    std::string standardError;
    ChildProcess::Exit exit;
};

Outputs pumpAll(ChildProcess& child) {
    Outputs outputs;
    outputs.exit = child.pump(
        [&](ChildProcess::Stream stream, std::string_view bytes) {
            (stream == ChildProcess::Stream::standardOutput ? outputs.standardOutput : outputs.standardError)
                .append(bytes);
        },
        [] {});
    return outputs;
}

// Whether the process has gone: reaped, or a zombie nobody has reaped yet.
bool gone(pid_t pid) {
    // The line has the form "123 (sleep) Z 1 ...". No line to read means the process has been
    // reaped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    // The command name may itself hold spaces and parentheses, so the search runs from the end.
    // The state letter stands two characters after the last ")".
    std::size_t close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// The child's output as readOutput() hands it over on its reader thread, up to the empty chunk of
// its end; "(no end)" when the end does not come.
std::string readToEnd(ChildProcess& child) {
    // Shared with the callback, because after a timeout this function returns while the reader
    // thread may still call it.
    auto whole = std::make_shared<std::promise<std::string>>();
    auto read = std::make_shared<std::string>();
    child.readOutput([read, whole](std::string_view bytes) {
        if (bytes.empty()) {
            whole->set_value(*read);
        } else {
            read->append(bytes);
        }
    });
    auto future = whole->get_future();
    return future.wait_for(10s) == std::future_status::ready ? future.get() : "(no end)";
}

// Reads one line from the child's output on this thread.
std::string firstLine(int fd) {
    // Reads byte by byte so that nothing after the newline is taken from the descriptor. On end of
    // file or an error it returns what came before, possibly an empty string.
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

TEST(ChildProcess, PumpsBothOutputsAndReportsHowTheChildEnded) {
    const struct {
        const char* script;
        ChildProcess::Exit exit;
        // For a signalled child the exit holds the signal number, and code() adds 128 as a shell
        // does: SIGTERM is 15, which gives 143.
        int code;
    } cases[] = {
        {"echo out; echo err >&2", {0, false}, 0},
        {"echo out; echo err >&2; exit 3", {3, false}, 3},
        {"echo out; echo err >&2; kill -TERM $$", {SIGTERM, true}, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess child(shell(c.script));
        Outputs outputs = pumpAll(child);
        EXPECT_EQ(outputs.standardOutput, "out\n");
        EXPECT_EQ(outputs.standardError, "err\n");
        EXPECT_EQ(outputs.exit, c.exit);
        EXPECT_EQ(outputs.exit.code(), c.code);
        // The exit can still be asked for after pump() has returned it, with the same value.
        EXPECT_EQ(child.exit().waitFor(10s), c.exit);
        EXPECT_FALSE(child.isRunning());
    }
}

TEST(ChildProcess, GetsOnlyTheEnvironmentAndFolderItIsGiven) {
    ChildProcess child(
        {.executable = "/usr/bin/env", .environment = {{"GREETING", "hi there"}}, .currentDirectory = "/"});
    // An exact match: a variable inherited from the test process would show up as a further line.
    EXPECT_EQ(pumpAll(child).standardOutput, "GREETING=hi there\n");

    ChildProcess folder({.executable = "/bin/pwd", .currentDirectory = "/usr"});
    EXPECT_EQ(pumpAll(folder).standardOutput, "/usr\n");
}

TEST(ChildProcess, WritesItsInputAndClosingItEndsTheChildsReading) {
    ChildProcess child({.executable = "/bin/cat", .input = ChildProcess::Input::writable});
    // cat sends back all it reads, so its output must be drained while the input is written.
    // Otherwise cat would stall on its full output, stop reading, and the long write below would
    // never finish.
    auto pumped = std::async(std::launch::async, [&child] { return pumpAll(child); });
    EXPECT_TRUE(child.write("hello\n"));
    EXPECT_TRUE(child.write(std::string(200000, 'x'))) << "more than the socket holds: the write waits";
    // cat ends only at the end of its input, so the pump on the other thread cannot finish before
    // this.
    child.closeInput();
    EXPECT_FALSE(child.write("late")) << "closed";
    ASSERT_EQ(pumped.wait_for(10s), std::future_status::ready);
    Outputs outputs = pumped.get();
    EXPECT_EQ(outputs.standardOutput, "hello\n" + std::string(200000, 'x'));
    EXPECT_EQ(outputs.exit, (ChildProcess::Exit{0, false}));
}

TEST(ChildProcess, WritingToAChildThatClosedItsInputFailsWithoutASignal) {
    // The test process does not ignore SIGPIPE: a write that raised it would end the test run.
    ChildProcess child({.executable = "/bin/sh",
                        .arguments = {"-c", "exec 0<&-; echo ready; sleep 30"},
                        .input = ChildProcess::Input::writable,
                        .output = ChildProcess::Output::standardOutputOnly});
    OwnedDescriptor output = child.takeOutput();
    // The script prints this after closing its input, so the writes below cannot reach an end that
    // is still open.
    ASSERT_EQ(firstLine(output.get()), "ready");
    bool failed = false;
    // Stops at the first write that fails; the test does not insist that it be the very first one.
    for (int attempt = 0; attempt < 100 && !failed; ++attempt) {
        failed = !child.write("anyone there?\n");
    }
    EXPECT_TRUE(failed);
    child.signal(SIGKILL);
    EXPECT_EQ(child.exit().waitFor(10s), (ChildProcess::Exit{SIGKILL, true}));
}

TEST(ChildProcess, MergedOutputReadOnAReaderThreadEndsWithAnEmptyChunk) {
    ChildProcess child({.executable = "/bin/sh",
                        .arguments = {"-c", "echo out; echo err >&2; echo out again"},
                        .output = ChildProcess::Output::merged});
    // Both streams share one channel, so the lines keep the order in which the script wrote them.
    EXPECT_EQ(readToEnd(child), "out\nerr\nout again\n");
}

TEST(ChildProcess, TerminalOutputIsATerminalReadToItsEndByEitherReader) {
    // A tool that writes differently to a terminal sees one; its errors go nowhere, and the end of
    // the terminal (EIO, not end of file) ends both readers cleanly, after all that was written.
    const std::string script =
        "[ -t 1 ] && echo terminal; echo err >&2; head -c 100000 /dev/zero | tr '\\0' x";
    // The terminal turns the newline of the echo into "\r\n". The 100000 x carry no newline and
    // arrive unchanged, and "err" must not appear.
    const std::string expected = "terminal\r\n" + std::string(100000, 'x');

    ChildProcess pumped(
        {.executable = "/bin/sh", .arguments = {"-c", script}, .output = ChildProcess::Output::terminal});
    Outputs outputs = pumpAll(pumped);
    EXPECT_EQ(outputs.standardOutput, expected);
    EXPECT_EQ(outputs.standardError, "");
    EXPECT_EQ(outputs.exit, (ChildProcess::Exit{0, false}));

    ChildProcess read(
        {.executable = "/bin/sh", .arguments = {"-c", script}, .output = ChildProcess::Output::terminal});
    EXPECT_EQ(readToEnd(read), expected);
}

TEST(ChildProcess, AStoppedReaderEndsWhileTheOutputStaysOpen) {
    // sleep writes nothing and keeps its output open for 30 seconds, so an empty chunk within the
    // 10 seconds allowed below can only come from the stop request.
    ChildProcess child(
        {.executable = "/bin/sleep", .arguments = {"30"}, .output = ChildProcess::Output::merged});
    std::promise<void> ended;
    std::stop_source stop;
    child.readOutput(
        [&ended](std::string_view bytes) {
            if (bytes.empty()) {
                ended.set_value();
            }
        },
        stop.get_token());
    stop.request_stop();
    EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    child.signal(SIGKILL);
}

TEST(ChildProcess, TerminateEscalatesToSIGKILLOnceTheGraceHasPassedOnTheClock) {
    // Declared before the child, which is given the clock, so that it is destroyed after it.
    VirtualClock clock;
    ChildProcess child({.executable = "/bin/sh",
                        .arguments = {"-c", "trap '' TERM; echo ready; while :; do sleep 1; done"},
                        .output = ChildProcess::Output::standardOutputOnly},
                       clock);
    OwnedDescriptor output = child.takeOutput();
    // Printed after the trap is set; a SIGTERM sent earlier could still end the shell.
    ASSERT_EQ(firstLine(output.get()), "ready");
    child.terminate(2s);
    child.terminate(1s); // only the first call counts
    EXPECT_FALSE(child.exit().waitFor(200ms)) << "SIGTERM is ignored";
    // At 1.5 s on the clock the child must still live. Had the second call's 1 s replaced the 2 s
    // of the first, SIGKILL would have come by now.
    clock.advance(1500ms);
    EXPECT_FALSE(child.exit().waitFor(200ms));
    // 1500 ms and 500 ms make the full 2 s of grace.
    clock.advance(500ms);
    EXPECT_EQ(child.exit().waitFor(10s), (ChildProcess::Exit{SIGKILL, true}));
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(ChildProcess, AGroupLeaderStaysUnreapedUntilReapedSoItsGroupCanStillBeSignalled) {
    ChildProcess child({.executable = "/bin/sh",
                        .arguments = {"-c", "sleep 30 & echo $!"},
                        .output = ChildProcess::Output::standardOutputOnly,
                        .ownGroup = true});
    OwnedDescriptor output = child.takeOutput();
    // The background sleep inherits the output and holds it open, so waiting for the end of the
    // output would take 30 seconds; one line is enough to get its pid.
    pid_t descendant = std::stoi(firstLine(output.get()));
    ASSERT_TRUE(child.exit().waitFor(10s));
    EXPECT_EQ(::getpgid(descendant), child.pid()) << "the group outlives its leader";
    siginfo_t info{};
    // WNOWAIT looks at the ended child without reaping it, so the check does not spoil the state
    // it tests, and WNOHANG keeps it from blocking.
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT), 0)
        << "the leader is still a zombie";
    // As long as the leader is unreaped its pid cannot be given to another process, so the number
    // still names this group.
    child.signal(SIGKILL); // the whole group
    // The descendant is not a child of the test process and cannot be waited for, so its state is
    // polled until it has gone or a minute has passed.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !gone(descendant) && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone(descendant)) << "the descendant went with its group";
    child.reap();
    // Once reaped, the pid is no longer a child of this process, and waitid() fails with ECHILD.
    EXPECT_NE(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, AMissingProgramFailsToStartWithItsError) {
    // Caught by hand because the error code matters too, not just the type of the exception.
    try {
        ChildProcess child({.executable = "/nonexistent/obrisk-tool"});
        ADD_FAILURE() << "started";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

} // namespace
} // namespace obrisk
