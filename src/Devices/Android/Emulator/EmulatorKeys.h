#pragma once

// Keys and typed text for one mirrored emulator. One long-lived device shell ("adb -s <serial>
// shell") takes input command lines, written in the order they were queued by one worker thread.
// Text the shell cannot type is pasted: put on the emulator's clipboard over the gRPC connection,
// the paste key sent, and the clipboard put back once an echo through the same shell shows the
// paste key was read. stop() says whether everything queued was delivered and the clipboard never
// left changed.
//
//   EmulatorKeys keys("emulator-5554", connection, sdk / "platform-tools/adb");
//   keys.line(EmulatorInput::keyCommand(4));   // back
//   keys.type("hello");                        // "cmd input text 'hello'"
//   keys.type("grüße");                        // pasted
//   bool clean = keys.stop();                  // once, from a plain thread (it blocks)
//
// Queueing never blocks and may happen on any thread.

#include "EmulatorGRPC/GRPCConnection.h"
#include "Runtime/Clock.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace obrisk {

class EmulatorKeys {
public:
    static constexpr auto clipboardLimit = std::chrono::seconds(1);
    static constexpr auto echoLimit = std::chrono::seconds(2);
    static constexpr auto afterEcho = std::chrono::milliseconds(300);
    static constexpr auto drainLimit = std::chrono::seconds(5);
    static constexpr auto pollInterval = std::chrono::milliseconds(50);
    static constexpr int exitPolls = 300; // 15 s for the shell to leave at the end of its input
    static constexpr int signalPolls = 20; // 1 s after each signal
    static constexpr int pasteKeycode = 279;
    static constexpr std::size_t heardLimit = 256; // characters of shell output kept while waiting

    // Starts the worker, which starts the shell at once. `adb` is the bridge's executable.
    EmulatorKeys(std::string serial, std::shared_ptr<GRPCConnection> connection, std::filesystem::path adb,
                 Clock& clock = Clock::live());
    // Stops (blocking) when stop() was not called; after stop() it waits for nothing.
    ~EmulatorKeys();
    EmulatorKeys(const EmulatorKeys&) = delete;
    EmulatorKeys& operator=(const EmulatorKeys&) = delete;

    // Queues one shell command line (a key: EmulatorInput::keyCommand). Nothing after stop().
    void line(std::string text);
    // Queues the shell lines that type the text, or one paste of the whole text when it cannot be
    // typed that way; nothing for empty text.
    void type(std::string_view text);

    // Ends the queue, gives it 5 s to drain, then ends the shell (end of input, then termination,
    // then SIGKILL) and waits for the worker and the shells to end. True when the queue drained, the
    // shell left by itself and every paste put the clipboard back. Blocks; the first call decides,
    // later ones answer the same.
    bool stop();

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace obrisk
