#include "Devices/Android/Link/AgentLinkQuality.h"

#include "Devices/Contract/DeviceBackend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace obrisk {

namespace {

constexpr int linkQualityProbation = 90; // samples a step up must hold
constexpr int linkQualityMaxUpAfter = 80;
constexpr int linkQualityCooldown = 2;

int pinnedRung(QualityMode mode) {
    switch (mode) {
    case QualityMode::high:
        return 0;
    case QualityMode::medium:
        return 2;
    case QualityMode::low:
        return 3;
    case QualityMode::automatic:
        break;
    }
    return 0;
}

} // namespace

std::string_view qualityModeName(QualityMode mode) {
    switch (mode) {
    case QualityMode::automatic:
        return "Auto";
    case QualityMode::high:
        return "High";
    case QualityMode::medium:
        return "Medium";
    case QualityMode::low:
        return "Low";
    }
    return "Auto";
}

AgentLinkQuality::AgentLinkQuality(std::int64_t bitrate) {
    rung_ = lowestRung;
    for (int rung = 0; rung < lowestRung; ++rung) {
        if (bitrate >= rungBitrates[static_cast<std::size_t>(rung)]) {
            rung_ = rung;
            break;
        }
    }
}

std::optional<AgentLinkQuality::Action> AgentLinkQuality::setMode(QualityMode mode) {
    if (mode == mode_) {
        return std::nullopt;
    }
    int oldRung = rung_;
    std::int64_t oldBitrate = bitrate();
    mode_ = mode;
    congestedRun_ = 0;
    stableSeconds_ = 0;
    cooldown_ = linkQualityCooldown;
    secondsSinceStepUp_.reset();
    if (mode == QualityMode::automatic) {
        return std::nullopt;
    }
    rung_ = pinnedRung(mode);
    if (oldRung == lowestRung) {
        return Action{bitrate(), startMaxSize};
    }
    if (bitrate() != oldBitrate) {
        return Action{bitrate(), std::nullopt};
    }
    return std::nullopt;
}

std::optional<AgentLinkQuality::Action> AgentLinkQuality::update(const LinkSample& sample) {
    if (mode_ != QualityMode::automatic) {
        return std::nullopt;
    }
    if (cooldown_ > 0) {
        --cooldown_;
    }
    int cool = cooldown_;
    if (secondsSinceStepUp_ && sample.frames > 0) {
        ++*secondsSinceStepUp_;
    }
    double growth = sample.lagGrowthMs;
    double queue = sample.queueDelayMs;
    bool stalledWithQueue = sample.stalled && lastQueueMs_ > 200;
    bool congested = stalledWithQueue || growth > 120 || (sample.lateFrames >= 3 && growth >= -50) ||
                     (queue > 400 && growth >= -50);
    std::optional<Action> result;
    if (congested) {
        ++congestedRun_;
        stableSeconds_ = 0;
        if (cool == 0 &&
            (stalledWithQueue || growth > 300 || (queue > 800 && growth > -50) || congestedRun_ >= 2)) {
            result = stepDown();
        }
    } else {
        congestedRun_ = 0;
        if (sample.frames == 0) {
            // nothing to judge
        } else if (queue >= 250) {
            stableSeconds_ = 0;
        } else {
            ++stableSeconds_;
            if (secondsSinceStepUp_ && *secondsSinceStepUp_ >= linkQualityProbation) {
                upAfter_ = 10;
                secondsSinceStepUp_.reset();
            }
            if (cool == 0 && stableSeconds_ >= upAfter_ && rung_ >= 1) {
                bool leavingLowest = rung_ == lowestRung;
                --rung_;
                stableSeconds_ = 0;
                cooldown_ = linkQualityCooldown;
                secondsSinceStepUp_ = 0;
                result = Action{bitrate(),
                                leavingLowest ? std::optional<std::int64_t>(startMaxSize) : std::nullopt};
            }
        }
    }
    if (!sample.stalled) {
        lastQueueMs_ = queue;
    }
    return result;
}

std::optional<AgentLinkQuality::Action> AgentLinkQuality::stepDown() {
    if (secondsSinceStepUp_ && *secondsSinceStepUp_ < linkQualityProbation) {
        upAfter_ = std::min(2 * upAfter_, linkQualityMaxUpAfter);
    }
    secondsSinceStepUp_.reset();
    congestedRun_ = 0;
    stableSeconds_ = 0;
    cooldown_ = linkQualityCooldown;
    if (rung_ == lowestRung) {
        return std::nullopt;
    }
    ++rung_;
    return Action{bitrate(), rung_ == lowestRung ? std::optional<std::int64_t>(shrunkMaxSize) : std::nullopt};
}

std::optional<std::string> AgentLinkState::bitrateLabel() const {
    return LinkState{.bitrate = bitrate}.bitrateLabel();
}

} // namespace obrisk
