#pragma once

// What the agent's adb shell prints (standard output and error on one pipe), read from the moment
// it starts: the agent's ready or error line, and whether it said it restored the device.
//
//   AgentOutput output(child.takeOutput());   // reading at once, on a reader thread of the Runtime's
//   co_await output.waitForReady(clock);                // throws BackendFailure::unavailable
//   bool restored = co_await output.ended.value();      // once the output has ended
//
// Only a line beginning with "obrisk-agent ready" or "obrisk-agent error" settles `ready` (the
// first one in the text wins); everything else the shell, the bridge or the VM prints is ignored.

#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"
#include "Runtime/OwnedDescriptor.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace obrisk {

class AgentOutput {
public:
    static constexpr auto readyWait = std::chrono::seconds(20);
    // What is kept of the output once the ready or error line is in: enough for a "restored"
    // split over two reads.
    static constexpr std::size_t keptAfterReady = 64;

    explicit AgentOutput(OwnedDescriptor output);
    AgentOutput(const AgentOutput&) = delete;
    AgentOutput& operator=(const AgentOutput&) = delete;

    // The first ready or error line; nothing when the output ended before one.
    OneShot<std::optional<std::string>> ready;
    // Settled when the output ends: whether "obrisk-agent restored" appeared anywhere in it.
    OneShot<bool> ended;

    // Returns once the agent is ready. Throws BackendFailure::unavailable: "The Android agent didn't
    // start in time." after 20 s, "The Android agent exited before it was ready.", or the error
    // line's text after "obrisk-agent error ".
    boost::asio::awaitable<void> waitForReady(Clock& clock = Clock::live()) const;

    // One read's worth of the reader's work, for the reader thread and tests: appends `bytes` to
    // `buffer` and settles `ready` / sets `restored` as the output so far says. A ready or error
    // line counts once its line feed is in, or `atEnd` (the output ended).
    struct Scan {
        std::string buffer;
        bool restored = false;
        bool settled = false;
    };
    static void scan(Scan& state, std::string_view bytes, const OneShot<std::optional<std::string>>& ready,
                     bool atEnd = false);
};

} // namespace obrisk
