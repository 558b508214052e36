#pragma once

// The bitrate ladder of an agent's video and the picture-quality mode the person chose. In Auto
// the ladder steps down when the link is congested and back up after it stayed calm long enough,
// with a cool-down after every step and a wait before the next step up that doubles (up to 80 s)
// whenever a step up fails within 90 s.
//
//   AgentLinkQuality quality(8'000'000);          // Auto, on the highest rung not above 8 Mbit/s
//   if (auto step = quality.update(meter.drain()))   // once a second
//       send(bitrate(step->bitrate)), step->maxSize && send(maxSize(*step->maxSize));
//
// The lowest rung also shrinks the picture to 960 pixels on its longer edge; leaving it restores
// the 1,920 the agent was started with. A plain value, owned on the main thread.

#include "Devices/Android/Link/AgentLinkMeter.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

enum class QualityMode : std::uint8_t { automatic, high, medium, low };

// "Auto", "High", "Medium", "Low"; the modes in the order a menu offers them.
std::string_view qualityModeName(QualityMode mode);
inline constexpr std::array<QualityMode, 4> allQualityModes{QualityMode::automatic, QualityMode::high,
                                                            QualityMode::medium, QualityMode::low};

class AgentLinkQuality {
public:
    static constexpr std::array<std::int64_t, 6> rungBitrates{20'000'000, 12'000'000, 8'000'000,
                                                              5'000'000,  3'000'000,  1'500'000};
    static constexpr int lowestRung = 5;
    static constexpr std::int64_t shrunkMaxSize = 960;
    static constexpr std::int64_t startMaxSize = 1920;

    // What to tell the agent after a step: its new bitrate, and a new maximum size when the step
    // enters or leaves the lowest rung.
    struct Action {
        std::int64_t bitrate = 0;
        std::optional<std::int64_t> maxSize;
        bool operator==(const Action&) const = default;
    };

    // Auto, on the highest rung whose bitrate does not exceed `bitrate` (the lowest below it).
    explicit AgentLinkQuality(std::int64_t bitrate);

    std::optional<Action> setMode(QualityMode mode);
    // One second of link time.
    std::optional<Action> update(const LinkSample& sample);

    QualityMode mode() const { return mode_; }
    int rung() const { return rung_; }
    std::int64_t bitrate() const { return rungBitrates[static_cast<std::size_t>(rung_)]; }
    int cooldown() const { return cooldown_; }
    int upAfter() const { return upAfter_; }
    int stableSeconds() const { return stableSeconds_; }
    int congestedRun() const { return congestedRun_; }
    std::optional<int> secondsSinceStepUp() const { return secondsSinceStepUp_; }

private:
    std::optional<Action> stepDown();

    QualityMode mode_ = QualityMode::automatic;
    int rung_ = 0;
    int congestedRun_ = 0;
    int stableSeconds_ = 0;
    int cooldown_ = 0;
    std::optional<int> secondsSinceStepUp_;
    int upAfter_ = 10;
    double lastQueueMs_ = 0;
};

// What the app shows about the link: its name ("USB", "Wi-Fi", absent while unknown), the
// current bitrate and the chosen mode.
struct AgentLinkState {
    std::optional<std::string> link;
    std::optional<std::int64_t> bitrate;
    QualityMode mode = QualityMode::automatic;
    bool operator==(const AgentLinkState&) const = default;

    // "20 Mbps", "1.5 Mbps"; absent without a bitrate.
    std::optional<std::string> bitrateLabel() const;
};

} // namespace obrisk
