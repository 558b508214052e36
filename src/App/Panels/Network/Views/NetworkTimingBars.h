#pragma once

// The phases of one request as bars: a row per reported phase ("DNS", "Connect", "TLS", "First
// byte", "Download"), its label in a 56-point column, a 4-point accent capsule, and its duration in
// a 44-point column. Each bar is a phase's share of the scale (the request's total, the longest
// phase, or 1 ms, whichever is largest, so no bar runs past its row) but never below 1 %. The bars
// stand at 1 % until they first come on screen, then grow to their lengths on the gentle spring.
//
//   auto* bars = new NetworkTimingBars(record.timing, record.durationMs, parent);
//
// Main thread only.

#include "SkarvoClient/NetworkTiming.h"

#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

class MotionValue;

class NetworkTimingBars final : public QWidget {
public:
    static constexpr double smallestFactor = 0.01;
    static constexpr int labelWidth = 56;
    static constexpr int durationWidth = 44;
    static constexpr int barHeight = 4;
    static constexpr int rowHeight = 16;

    using Phase = std::pair<std::string, double>;

    NetworkTimingBars(const NetworkTiming& timing, std::optional<double> total, QWidget* parent = nullptr);

    // The reported phases in their fixed order, absent ones left out.
    static std::vector<Phase> phases(const NetworkTiming& timing);
    static double scale(const std::vector<Phase>& phases, std::optional<double> total);
    // A bar's length as a share of the full width once grown.
    static double factor(double milliseconds, double scale);

    const std::vector<Phase>& shownPhases() const { return phases_; }
    bool grown() const { return grown_; }
    // What the bar of the phase at `index` is drawn at now.
    double shownFactor(std::size_t index) const;

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Phase> phases_;
    double scale_ = 1;
    bool grown_ = false;
    MotionValue* growth_ = nullptr; // 0: every bar at 1 %, 1: at its length
};

} // namespace obrisk
