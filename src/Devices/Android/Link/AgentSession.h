#pragma once

// One live link to the on-device agent of an Android phone: started through the debug bridge
// (checked, copied into a fresh session folder, two ports forwarded to the agent's sockets,
// app_process in a long-lived adb shell, its ready line, both sockets connected), carrying
// control messages in order, confirming that the agent read everything sent so far, and ended in
// an order that tells whether the phone was left clean.
//
//   AgentSession::Options options{.adb = run, .adbExecutable = home / "platform-tools/adb",
//                                 .resources = resourceFolder};
//   std::shared_ptr<AgentSession> session = co_await AgentSession::start(serial, options);
//   session->send(AgentWire::touch(...));      // never blocks
//   co_await session->waitForInjection();      // the agent has read everything sent before, and
//                                              // injected the touches among it
//   co_await session->stop();                  // BackendFailure::cleanupUnconfirmed keeps the lease
//
// The video socket belongs to the video reader, which settles `videoReaderEnded` when its loop
// ends; the control socket is written only on the session's writer queue and read only by the
// session's own reader thread. A socket is closed only once the thread that reads it confirmed
// its end; releasing the session closes nothing.

#include "AgentWire/AgentWire.h"
#include "DeviceManagement/AdbRoutes.h"
#include "DeviceManagement/PhoneLinks.h"
#include "Devices/Android/Link/AgentCleanup.h"
#include "Devices/Android/Link/AgentControlReplies.h"
#include "Devices/Android/Link/CleanupAttempt.h"
#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

// What the phone backend and its lane use of one agent session: the control writer, the proof of
// delivery, the stop, and the video socket with the latches of its two readers. AgentSession is
// the one real channel; tests give the backend scripted ones.
class AgentChannel {
public:
    virtual ~AgentChannel() = default;

    // Queues one encoded control message; never blocks. Any thread.
    virtual void send(AgentWire::Bytes message) = 0;
    // Returns once the agent read everything sent before this call; Cancelled once `stop` is asked for.
    virtual boost::asio::awaitable<void> waitForInjection(std::stop_token stop = {}) = 0;
    // Throws BackendFailure::cleanupUnconfirmed when the phone cannot be confirmed clean.
    virtual boost::asio::awaitable<void> stop() = 0;
    // Borrowed by the video reader.
    virtual int videoSocket() const noexcept = 0;

    // Settled by the video reader when its loop ends.
    OneShot<> videoReaderEnded;
    // Settled by the control reader when its loop ends.
    OneShot<> drainEnded;
};

class AgentSession : public AgentChannel, public std::enable_shared_from_this<AgentSession> {
public:
    static constexpr auto adbLimit = std::chrono::seconds(30);
    static constexpr auto startCleanupPatience = std::chrono::seconds(3);
    static constexpr auto stopPatience = std::chrono::seconds(5);
    static constexpr auto readerWait = std::chrono::seconds(2);
    static constexpr int lowestApiLevel = 31;
    static constexpr std::size_t controlReadSize = 4096;

    struct Options {
        // The short adb runs (the runner replaces the serial after "-s" by the phone's route).
        AdbCommands::Run adb;
        // The adb that runs the agent's shell, started directly.
        std::filesystem::path adbExecutable;
        // The app's resource folder, holding agent/obrisk-agent.dex and agent/<abi>/libobrisk_agent.so.
        std::optional<std::filesystem::path> resources;
        // The number behind each session id; the system's random source unless given.
        std::function<std::uint32_t()> randomNumber;
        Clock* clock = &Clock::live();
        AdbRoutes* routes = &AdbRoutes::shared();
    };

    // Brings a session up, or undoes what it did and throws: BackendFailure unavailable (checks,
    // forward ports, the ready and connect failures), cleanupUnconfirmed (the phone could not be
    // confirmed clean after a failure), the runner's failure of an adb step, or the launch's
    // std::system_error.
    static boost::asio::awaitable<std::shared_ptr<AgentSession>> start(std::string serial, Options options);

    // The session id's text for a number: eight lowercase hexadecimal digits.
    static std::string sessionId(std::uint32_t number);
    // The agent shell's command for a session.
    static std::string agentCommand(const std::string& sid);

    ~AgentSession();
    AgentSession(const AgentSession&) = delete;
    AgentSession& operator=(const AgentSession&) = delete;

    // Queues one encoded control message; messages reach the agent whole and in the order of their
    // calls, until the session is finished locally. Any thread.
    void send(AgentWire::Bytes message) override;
    // Returns once the agent answered a ping sent after everything handed to send() before this
    // call and has injected the touches among them (or two seconds passed waiting for that). Throws
    // what AgentControlReplies::waitForPong throws; its time limit runs from when the ping left, which
    // the control socket's send time-out bounds. A stop asked for meanwhile ends it with Cancelled.
    boost::asio::awaitable<void> waitForInjection(std::stop_token stop = {}) override;
    // Ends the session: the local finish once, the phone's traces until they are confirmed gone.
    // Throws BackendFailure::cleanupUnconfirmed with the sentence for the person.
    boost::asio::awaitable<void> stop() override;

    int videoSocket() const noexcept override;
    int controlSocket() const noexcept;
    const std::string& serial() const noexcept { return serial_; }
    const std::string& directory() const noexcept { return directory_; }
    const std::vector<std::uint16_t>& ports() const noexcept { return ports_; }
    const AgentShell& shell() const noexcept { return shell_; }
    AgentControlReplies& controlReplies() noexcept;

private:
    struct Channels;

    AgentSession(AgentShell shell, std::string serial, std::string directory,
                 std::vector<std::uint16_t> ports, int videoSocket, int controlSocket, AdbCommands::Run adb,
                 Clock& clock, AdbRoutes& routes);

    // The local half of stop(): a failure text, or nothing.
    boost::asio::awaitable<std::optional<std::string>> finishLocal();

    AgentShell shell_;
    std::string serial_;
    std::string directory_;
    std::vector<std::uint16_t> ports_;
    AdbCommands::Run adb_;
    Clock& clock_;
    AdbRoutes& routes_;
    std::shared_ptr<Channels> channels_;
    CleanupAttempt teardown_;
};

} // namespace obrisk
