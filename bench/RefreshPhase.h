#pragma once

// Pauses between taps on the testbed screen that each end at a random point of the screen's refresh.
// The screen draws on a grid of refreshes 16 ms apart, as a display does. A pause that begins when a
// tap's frame is drawn (on the grid) and lasts a fixed time holds every tap of a run at one point of
// that grid, and a tap's down and its up a millisecond later then show in one frame or in two by
// that point alone: a run's median would say where the grid stood, not what a tap costs. Taps that
// come at any moment, as a person's and an agent's do, meet the grid anywhere; so does each pause's
// end here, drawn from a seeded generator so that runs compare.
//
//   RefreshPhase pauses;
//   pauses.sleep(150ms);   // 150 ms and a random part of one refresh
//
// Two roads compared tap for tap meet the grid at one point each time: each pause is measured from
// the frame that showed the road's last tap, and ends at one drawn point for both.
//
//   auto phase = pauses.draw();
//   RefreshPhase::sleepFrom(lastFrame, 2100ms, phase);

#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

namespace obrisk {

class RefreshPhase {
public:
    static constexpr std::chrono::microseconds refresh{16'000};

    void sleep(std::chrono::microseconds pause) { std::this_thread::sleep_for(pause + draw()); }

    // A random point of one refresh.
    std::chrono::microseconds draw() { return std::chrono::microseconds(withinRefresh_(seeded_)); }

    // Until `pause` and `phase` after `frame`, the moment a frame was seen drawn.
    static void sleepFrom(std::chrono::steady_clock::time_point frame, std::chrono::microseconds pause,
                          std::chrono::microseconds phase) {
        std::this_thread::sleep_until(frame + pause + phase);
    }

private:
    std::mt19937 seeded_{20261231};
    std::uniform_int_distribution<std::int64_t> withinRefresh_{0, refresh.count() - 1};
};

} // namespace obrisk
