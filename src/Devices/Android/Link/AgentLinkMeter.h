#pragma once

// How late the agent's video packets arrive. The video reader records every frame packet (its
// bytes, the phone's send time and our arrival time); once a second the link loop drains the
// meter into a LinkSample that sums up that second.
//
//   meter.record(payload.size() + 28, header.sentNanos, monotonicNanos());   // reader thread
//   LinkSample s = meter.drain();                                             // link loop
//
// The phone's clock and ours have unrelated origins, so a lag means something only next to other
// lags: each is compared with the smallest lag of the last 30 windows that had packets.
// Thread-safe: record and drain take one lock.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace obrisk {

struct LinkSample {
    std::int64_t bytes = 0; // payload plus the 28 header bytes of each packet
    std::int64_t frames = 0; // packets in the window
    double lagGrowthMs = 0; // last lag minus the last lag of the previous window with packets
    double queueDelayMs = 0; // last lag above the baseline, never below 0
    std::int64_t lateFrames = 0; // packets more than 300 ms above the baseline
    bool stalled = false; // no packets, while the window before had some
    bool operator==(const LinkSample&) const = default;
};

class AgentLinkMeter {
public:
    static constexpr std::size_t baselineWindows = 30;
    static constexpr double lateMs = 300;

    void record(std::int64_t bytes, std::uint64_t sentNanos, std::uint64_t arrivalNanos);
    LinkSample drain();

private:
    std::mutex mutex_;
    std::int64_t bytes_ = 0;
    std::vector<double> lags_;
    std::optional<double> previousEnd_;
    bool hadFrames_ = false;
    std::deque<double> windowMins_;
};

} // namespace obrisk
