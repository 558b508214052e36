#pragma once

// The app's client of the UI helper: a process on one Android device, started through an
// `adb shell` session on first use, that reads the element tree, injects keys and text, rotates the
// display and reads or writes the clipboard. Requests go to its standard input and replies come
// from its standard output, framed as HelperFrames says.
//
//   AndroidHelper helper(executor, {.serial = "R58N123ABC"});
//   WireBytes tree = co_await helper.call(AndroidHelper::Op::treeRead, {}, 10s);
//   helper.post(AndroidHelper::Op::touchEvent, body);          // no reply; never waits
//   helper.warm();                                             // start it now, in the background
//   std::optional<std::string> failure = co_await helper.stop();  // at the session's end
//   co_await helper.stop(quitting);                            // ... as the app quits
//
// The client starts the helper again on the next use after it ended, matches replies to requests
// by id (skipping 0, the reports' id, and 0xFFFFFFFF, the posted marker, when the ids wrap), puts
// a time limit on each request, releases the helper's tree reader after a minute of not reading,
// and remembers whether a helper that ended by itself had changed the device without saying it put
// it back. `stop` ends it for good: it closes the helper's input (its request to put the device
// back), waits for its `restored` report and its exit (escalating to SIGTERM, SIGKILL and a
// device-side pkill), then removes its folder from the device; it answers nothing when all of that
// was confirmed, else the one sentence for the person.
//
// Errors are ControlError: unavailable (stopped, the helper's output ended, launch failures),
// timedOut, busy, unsupported and failed as the helper answered. Thread-safe: the state lock is
// held for a few field operations only; writes go through one writer thread in submission order;
// replies are read and delivered on a reader thread per helper process. Time limits run on the
// injected clock.

#include "EmulatorGRPC/WireBytes.h"
#include "Runtime/Clock.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace obrisk {

class AdbRoutes;
class Tools;

class AndroidHelper {
public:
    // The operations in the pipe's order; `wireByte` gives each one's op byte.
    enum class Op : std::uint8_t {
        touchEvent,
        scrollEvent,
        keyEvent,
        textInput,
        rotationWrite,
        clipboardWrite,
        treeRead,
        foregroundAppRead,
        clipboardRead,
        appListRead,
        treeRelease,
        inputFlush,
        reserved,
        localeWrite,
        notificationRemoval,
    };

    static constexpr auto pushLimit = std::chrono::seconds(20);
    static constexpr auto readyLimit = std::chrono::seconds(15);
    static constexpr auto pkillLimit = std::chrono::seconds(5);
    static constexpr auto restoredLimit = std::chrono::seconds(6);
    static constexpr auto exitLimit = std::chrono::seconds(2);
    static constexpr auto terminateLimit = std::chrono::seconds(2);
    static constexpr auto releaseLimit = std::chrono::seconds(3);
    // While the app quits: a helper that is alive says it put the device back at once, and one that
    // stopped answering must not hold the quit.
    static constexpr auto quitRestoredLimit = std::chrono::seconds(1);
    static constexpr auto quitEndLimit = std::chrono::milliseconds(500);
    static constexpr auto quitPkillLimit = std::chrono::seconds(2);
    static constexpr auto idleCheck = std::chrono::seconds(10);
    static constexpr auto idleRelease = std::chrono::seconds(60);
    static constexpr std::size_t readChunk = 65536;
    static constexpr std::size_t readyBudget = 65536;
    static constexpr std::string_view deviceFolderPrefix = "/data/local/tmp/obrisk-";
    static constexpr std::string_view deviceFileName = "obrisk-agent.dex";
    static constexpr std::string_view entryClass = "local.obrisk.agent.HelperMain";

    // Removes a folder from the device (serial, folder); throws when it could not.
    using RemoveTraces = std::function<boost::asio::awaitable<void>(std::string serial, std::string folder)>;
    // Width and height in pixels, rotation in degrees; called on the reader thread.
    using DisplayReport = std::function<void(std::int64_t width, std::int64_t height, std::int64_t degrees)>;

    struct Options {
        std::string serial;
        // The bridge and the runner of the push and pkill commands; Tools::shared() when absent.
        const Tools* tools = nullptr;
        // The helper's file to push; bundledHelperFile() when empty.
        std::filesystem::path helperFile{};
        // AgentTraces::remove through the runner when absent.
        RemoveTraces removeTraces{};
        // AdbRoutes::shared() when absent: the helper's own bridge session takes the serial's route.
        const AdbRoutes* routes = nullptr;
        // Clock::live() when absent.
        Clock* clock = nullptr;
        // The id the first request gets.
        std::uint32_t firstRequestID = 1;
    };

    // What the client knows right now, for diagnostics and tests.
    struct Status {
        bool running = false;
        bool starting = false;
        bool stopped = false;
        bool inDoubt = false;
        bool changed = false;
        bool treeHeld = false;
        std::optional<std::string> sid;
        std::size_t pending = 0;
    };

    // Background starts and launches run on `executor`.
    AndroidHelper(boost::asio::any_io_executor executor, Options options);
    // A helper still running is killed; requests still waiting fail as stopped.
    ~AndroidHelper();
    AndroidHelper(const AndroidHelper&) = delete;
    AndroidHelper& operator=(const AndroidHelper&) = delete;

    static std::uint8_t wireByte(Op op) noexcept;
    static bool changesDevice(Op op) noexcept;
    static bool usesTreeReader(Op op) noexcept;
    // The agent's file shipped beside this executable.
    static std::filesystem::path bundledHelperFile();
    // The single shell line that starts the helper of session `sid`.
    static std::string launchLine(std::string_view sid);

    const std::string& serial() const noexcept;

    // Sends one request and answers the body of its ok reply. A stop asked for before the reply
    // comes ends the wait with Cancelled; the reply is then dropped.
    boost::asio::awaitable<WireBytes> call(Op op, std::span<const std::uint8_t> payload,
                                           Clock::Duration timeout, std::stop_token stop = {});
    // Sends one request that expects no reply; while no helper runs, drops it and starts one.
    void post(Op op, std::span<const std::uint8_t> payload);
    // Starts the helper in the background when none runs; returns at once.
    void warm();
    // Runs `work` on the writer thread after every write queued before it.
    void afterWrites(std::function<void()> work);
    // Releases the helper's tree reader (a failure is ignored).
    boost::asio::awaitable<void> restartTreeReader();
    // Stops the client for good; nothing when the device was put back and the helper's files are
    // gone, else the sentence for the person. Concurrent stops share one run; a later stop retries
    // only what failed to be confirmed. Once `quitting` is asked to stop (the app quits), each wait
    // that begins from then on takes the quit's shorter limit.
    boost::asio::awaitable<std::optional<std::string>> stop(std::stop_token quitting = {});

    void setOnDisplay(DisplayReport report);
    Status status() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace obrisk
