// Keys and text into an emulator: a scripted device shell in place of "adb -s <serial> shell"
// (it records every line and answers echoes, split over two writes) and the grpc++ stand-in
// emulator for the clipboard. Time limits run on the virtual clock.
#include "Devices/Android/Emulator/EmulatorFingers.h"
#include "Devices/Android/Emulator/EmulatorKeys.h"
#include "EmulatorGRPC/EmulatorInput.h"
#include "EmulatorGRPC/EmulatorMessages.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// The shell's modes: "noisy" answers an echo with a character too many, "stubborn" stays after the
// end of its input.
constexpr const char* shellScript = R"(#!/bin/sh
here=$(dirname "$0")
log="$here/shell.log"
mode=$(cat "$here/mode" 2>/dev/null)
printf 'args %s\n' "$*" >> "$log"
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$log"
  case "$line" in
    "echo "*)
      word=${line#echo }
      [ "$mode" = noisy ] && word="x$word"
      head=${word%??????}
      printf '%s' "$head"
      sleep 0.05
      printf '%s\n' "${word#"$head"}"
      ;;
  esac
done
printf 'end of input\n' >> "$log"
[ "$mode" = stubborn ] && exec sleep 1000
exit 0
)";

class ShellFolder {
public:
    explicit ShellFolder(const std::string& mode = "") {
        char pattern[] = "/tmp/obrisk-keys-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        std::ofstream(folder_ / "adb") << shellScript;
        std::filesystem::permissions(folder_ / "adb", std::filesystem::perms::owner_all);
        if (!mode.empty()) {
            std::ofstream(folder_ / "mode") << mode;
        }
    }
    ~ShellFolder() { std::filesystem::remove_all(folder_); }

    std::filesystem::path adb() const { return folder_ / "adb"; }
    std::vector<std::string> lines() const {
        std::ifstream in(folder_ / "shell.log");
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }
    bool waitForLine(const std::string& wanted) const {
        auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < giveUp) {
            for (const auto& line : lines()) {
                if (line == wanted) {
                    return true;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    std::filesystem::path folder_;
};

std::optional<std::string> clipboardText(GRPCConnection& connection) {
    auto reply = connection.unaryWait(EmulatorMessages::getClipboard, {}, 10s);
    if (!reply) {
        return std::nullopt;
    }
    // The reply is the clipboard message itself: field 1, the text.
    for (std::string text : {std::string(), std::string("before")}) {
        if (*reply == EmulatorMessages::clipboard(text)) {
            return text;
        }
    }
    return "(other)";
}

// Runs `work` on a thread and moves the virtual clock only to deadlines that are `allowed`
// durations away, so a wait that real work settles is never cut short by the test.
template <class Work>
auto withVirtualTime(VirtualClock& clock, std::set<Clock::Duration> allowed, Work work) {
    auto done = std::async(std::launch::async, std::move(work));
    auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (done.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < giveUp) {
        if (auto next = clock.nextDeadline(); next && allowed.contains(*next - clock.now())) {
            clock.advanceToNext();
        }
    }
    return testing::settled(std::move(done), "the work on virtual time");
}

TEST(EmulatorKeys, KeysAndTypedTextGoThroughOneShellInOrder) {
    test::ServerProcess server;
    ShellFolder shell;
    auto connection = GRPCConnection::connect(server.port(), std::nullopt);
    auto keys = std::make_shared<EmulatorKeys>("emulator-5554", connection, shell.adb());
    EmulatorViewInput view;
    view.keys = keys;
    keys->type("hello world");
    keys->line(EmulatorInput::keyCommand(4));
    view.text("two\nlines");
    view.usage(0x2A); // Delete
    view.usage(0x04); // the letter a: not a key of its own here
    keys->type("");
    EXPECT_TRUE(keys->stop());
    keys->line(EmulatorInput::keyCommand(3)); // after stop: never sent
    EXPECT_EQ(shell.lines(), (std::vector<std::string>{
                                 "args -s emulator-5554 shell",
                                 "cmd input text 'hello%sworld'",
                                 "cmd input keyevent 4",
                                 "cmd input text 'two'",
                                 "cmd input keyevent 66",
                                 "cmd input text 'lines'",
                                 "cmd input keyevent 67",
                                 "end of input",
                             }));
    for (const auto& line : server.lines()) {
        EXPECT_FALSE(line.starts_with("clipboard")) << line;
    }
    connection->close();
}

TEST(EmulatorKeys, TextTheShellCannotTypeIsPastedAndTheClipboardPutBack) {
    test::ServerProcess server;
    ShellFolder shell;
    auto connection = GRPCConnection::connect(server.port(), std::nullopt);
    ASSERT_TRUE(
        connection->unaryWait(EmulatorMessages::setClipboard, EmulatorMessages::clipboard("before"), 10s));
    EmulatorKeys keys("emulator-5554", connection, shell.adb());
    keys.type(std::string(5 * 1024 * 1024, 'x') + "\xc3\xa9"); // more than a message may carry: not pasted
    keys.type("gr\xc3\xbc\xc3\x9f"
              "e");
    keys.type("na\xc3\xafve");
    EXPECT_TRUE(keys.stop());
    EXPECT_EQ(shell.lines(), (std::vector<std::string>{
                                 "args -s emulator-5554 shell",
                                 "cmd input keyevent 279",
                                 "echo obrisk-ack-1",
                                 "cmd input keyevent 279",
                                 "echo obrisk-ack-2",
                                 "end of input",
                             }));
    std::vector<std::string> clipboard;
    for (const auto& line : server.lines()) {
        if (line.starts_with("clipboard")) {
            clipboard.push_back(line);
        }
    }
    // The preset, then each paste's text and the clipboard put back.
    EXPECT_EQ(clipboard, (std::vector<std::string>{"clipboard 6", "clipboard 7", "clipboard 6", "clipboard 6",
                                                   "clipboard 6"}));
    EXPECT_EQ(clipboardText(*connection), "before");
    connection->close();
}

TEST(EmulatorKeys, AnEchoNotHeardLeavesTheStopUnconfirmed) {
    test::ServerProcess server;
    ShellFolder shell("noisy");
    VirtualClock clock;
    auto connection = GRPCConnection::connect(server.port(), std::nullopt);
    ASSERT_TRUE(
        connection->unaryWait(EmulatorMessages::setClipboard, EmulatorMessages::clipboard("before"), 10s));
    EmulatorKeys keys("emulator-5554", connection, shell.adb(), clock);
    keys.type("\xc3\xbc");
    ASSERT_TRUE(shell.waitForLine("echo obrisk-ack-1"));
    bool clean =
        withVirtualTime(clock, {EmulatorKeys::echoLimit, EmulatorKeys::afterEcho, EmulatorKeys::pollInterval},
                        [&] { return keys.stop(); });
    EXPECT_FALSE(clean);
    EXPECT_EQ(clipboardText(*connection), "before");
    connection->close();
}

TEST(EmulatorKeys, AShellThatStaysAfterItsInputIsTerminated) {
    test::ServerProcess server;
    ShellFolder shell("stubborn");
    VirtualClock clock;
    auto connection = GRPCConnection::connect(server.port(), std::nullopt);
    EmulatorKeys keys("emulator-5554", connection, shell.adb(), clock);
    keys.line(EmulatorInput::keyCommand(3));
    ASSERT_TRUE(shell.waitForLine("cmd input keyevent 3"));
    auto start = clock.now();
    bool clean = withVirtualTime(clock, {EmulatorKeys::pollInterval}, [&] { return keys.stop(); });
    EXPECT_FALSE(clean);
    EXPECT_GE(clock.now() - start, 15s);
    EXPECT_LE(clock.now() - start, 17s);
    EXPECT_TRUE(shell.waitForLine("end of input"));
    connection->close();
}

TEST(EmulatorKeys, WhatIsNotDeliveredWithinFiveSecondsIsLost) {
    test::ServerProcess server({"--stall", "getClipboard"});
    ShellFolder shell;
    VirtualClock clock;
    // The clipboard's time limit never passes: the paste waits until the connection closes.
    VirtualClock connectionClock;
    auto connection = GRPCConnection::connect(server.port(), std::nullopt, connectionClock);
    {
        EmulatorKeys keys("emulator-5554", connection, shell.adb(), clock);
        keys.type("\xc3\xbc");
        keys.line(EmulatorInput::keyCommand(4));
        ASSERT_TRUE(server.waitForLine("stalling getClipboard"));
        bool clean = withVirtualTime(clock, {EmulatorKeys::drainLimit, EmulatorKeys::pollInterval},
                                     [&] { return keys.stop(); });
        EXPECT_FALSE(clean);
        connection->close(); // the paste ends without a clipboard; the line after it is dropped
    }
    for (const auto& line : shell.lines()) {
        EXPECT_NE(line, "cmd input keyevent 4");
        EXPECT_NE(line, "cmd input keyevent 279");
    }
}

} // namespace
} // namespace obrisk
