#include "Devices/Android/Link/AgentLinkLoop.h"

#include <algorithm>

namespace obrisk {

namespace agentlinkloop_detail {

std::uint32_t wireBitrate(std::int64_t bitrate) {
    return static_cast<std::uint32_t>(
        std::clamp(bitrate, AgentLinkLoop::lowestSentBitrate, AgentLinkLoop::highestSentBitrate));
}

} // namespace agentlinkloop_detail

std::int64_t AgentLinkLoop::estimate(const AgentWire::Hello& hello) {
    const std::int64_t fps = std::max<std::int64_t>(hello.maxFPS, 1);
    const std::int64_t bits = static_cast<std::int64_t>(hello.width) * hello.height * fps / 8;
    return std::clamp(bits, lowestEstimate, highestEstimate);
}

void AgentLinkLoop::routeChosen(std::optional<AdbLink> routeLink) {
    if (!routeLink) {
        if (!link_) {
            link_ = AdbLink::usb;
        }
        return;
    }
    if (link_ && *link_ != *routeLink) {
        quality_.reset();
        qualityLowered_ = false;
        slowUntil_ = 0;
    }
    link_ = routeLink;
}

std::optional<std::string> AgentLinkLoop::linkName() const {
    if (!link_) {
        return std::nullopt;
    }
    return std::string(*link_ == AdbLink::usb ? "USB" : "Wi-Fi");
}

AgentLinkLoop::Messages AgentLinkLoop::apply(const AgentLinkQuality::Action& action) {
    Messages messages{AgentWire::bitrate(agentlinkloop_detail::wireBitrate(action.bitrate))};
    if (action.maxSize) {
        messages.push_back(AgentWire::maxSize(static_cast<std::uint32_t>(*action.maxSize)));
    }
    currentBitrate_ = action.bitrate;
    return messages;
}

AgentLinkLoop::Messages AgentLinkLoop::sessionStarted(const std::shared_ptr<const void>& session,
                                                      const AgentWire::Hello& hello) {
    // Compared by ownership: the weak reference keeps the ended session's identity from reuse.
    const bool same = !setUpSession_.owner_before(session) && !session.owner_before(setUpSession_) &&
                      !setUpSession_.expired();
    if (same) {
        return {};
    }
    setUpSession_ = session;
    liveCodec_ = hello.codec == AgentWire::Codec::hevc ? "HEVC" : "H.264";
    if (quality_) {
        // A reconnection: the new session resumes the ladder's rung.
        const int rung = quality_->rung();
        return apply({quality_->bitrate(), rung == AgentLinkQuality::lowestRung
                                               ? std::optional(AgentLinkQuality::shrunkMaxSize)
                                               : std::nullopt});
    }
    const bool wifi = link_ == AdbLink::wifi;
    const std::int64_t start = estimate(hello);
    AgentLinkQuality ladder(wifi ? wifiStartBitrate : start);
    (void)ladder.setMode(pendingMode_);
    quality_ = ladder;
    if (!wifi) {
        // The agent starts at the estimate by itself.
        currentBitrate_ = start;
        return {};
    }
    currentBitrate_ = quality_->bitrate();
    return {AgentWire::bitrate(agentlinkloop_detail::wireBitrate(*currentBitrate_))};
}

void AgentLinkLoop::loopStarted() {
    ticks_ = 0;
    usbCount_ = 0;
}

AgentLinkLoop::Tick AgentLinkLoop::tick(const LinkSample& sample, double uptimeSeconds) {
    Tick tick;
    ++ticks_;
    if (sample.bytes > 0 &&
        (sample.lagGrowthMs > 120 || sample.queueDelayMs > 400 || sample.lateFrames >= 3)) {
        slowUntil_ = uptimeSeconds + slowSeconds;
    }
    if (quality_) {
        if (std::optional<AgentLinkQuality::Action> action = quality_->update(sample)) {
            if (quality_->mode() == QualityMode::automatic && currentBitrate_ &&
                action->bitrate < *currentBitrate_) {
                qualityLowered_ = true;
            } else if (quality_->rung() == 0) {
                qualityLowered_ = false;
            }
            tick.messages = apply(*action);
            tick.publish = true;
        }
    }
    tick.checkUsb = ticks_ % 3 == 0;
    return tick;
}

bool AgentLinkLoop::usbChecked(bool backAndSafe) {
    if (!backAndSafe) {
        usbCount_ = 0;
        return false;
    }
    if (++usbCount_ < usbChecksToSwitch) {
        return false;
    }
    usbCount_ = 0;
    return true;
}

AgentLinkLoop::Messages AgentLinkLoop::setQuality(QualityMode mode) {
    pendingMode_ = mode;
    if (mode != QualityMode::automatic) {
        qualityLowered_ = false;
    }
    if (!quality_) {
        return {};
    }
    if (std::optional<AgentLinkQuality::Action> action = quality_->setMode(mode)) {
        return apply(*action);
    }
    return {};
}

AgentLinkState AgentLinkLoop::state() const {
    return {linkName(), currentBitrate_, quality_ ? quality_->mode() : pendingMode_};
}

} // namespace obrisk
