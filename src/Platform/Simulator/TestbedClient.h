#pragma once

// One process's connection to a testbed device's daemon: method calls with replies, input
// messages, the rotation port and the frame stream, over the device's socket. A reader thread
// answers replies and frames as they arrive.
//
//   auto client = TestbedClient::connect(device.socket());        // throws std::system_error
//   SimCallResult apps = client->call(TestbedCalls::InstalledApps{});
//   client->send(SimTouch{.phase = SimTouchPhase::down, .point = {0.5, 0.5}});
//   auto token = client->subscribe([](const TestbedClient::FrameEvent& e) { ... });
//
// Thread-safe. When the daemon goes away every waiting call answers with an error and later calls
// fail at once; `isOpen()` turns false.

#include "Platform/Simulator/SimInput.h"
#include "Platform/Simulator/SimValue.h"
#include "Platform/Simulator/TestbedCall.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace obrisk {

class TestbedClient {
public:
    struct FrameEvent {
        std::uint64_t frame = 0;
        std::uint32_t surfaceID = 0;
        std::uint32_t seed = 0;
    };
    using FrameHandler = std::function<void(const FrameEvent&)>;

    static std::shared_ptr<TestbedClient> connect(const std::filesystem::path& socket);
    ~TestbedClient();
    TestbedClient(const TestbedClient&) = delete;
    TestbedClient& operator=(const TestbedClient&) = delete;

    bool isOpen() const;

    // Asks the device; an error result carries "The simulator isn't running." when the daemon is
    // gone and "The simulator didn't answer." after `timeout`.
    SimCallResult call(const TestbedCall& request,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

    void send(const SimInput& input);
    // `reply` runs once on the reader thread, once what was sent before has been taken: with false
    // for an answer, true for an error or a closed link.
    void sendBarrier(std::function<void(bool isError)> reply);
    void sendLegacy(const SimInput& input);
    // Delivers a port message; the daemon's return code, or a send time-out code.
    int sendPort(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout);

    // Frame notifications to `handler` (on the reader thread) until unsubscribe.
    std::uint64_t subscribe(FrameHandler handler);
    void unsubscribe(std::uint64_t token);

    static constexpr int portTimedOut = 0x10000004; // the send did not complete in time
    static constexpr int portInvalid = 0x10000003; // no such port

private:
    struct State;
    explicit TestbedClient(int fd);
    std::shared_ptr<State> state_;
};

} // namespace obrisk
