#pragma once

// The link side of a phone mirrored through its agent: which transport carries the stream, the
// bitrate a session starts at, the once-a-second steering of the bitrate ladder, the mark that the
// link is struggling, the count of USB checks before the stream switches back from Wi-Fi, and the
// quality mode the person picks. A plain value owned by the phone's backend on its executor; it
// decides and answers the messages to send, the backend sends them to its live session.
//
//   AgentLinkLoop loop;
//   loop.routeChosen(route ? std::optional(route->link) : std::nullopt);
//   for (auto& message : loop.sessionStarted(session, hello)) { session->send(message); }
//   AgentLinkLoop::Tick tick = loop.tick(reader->meter().drain(), uptimeSeconds);   // every second
//   if (tick.checkUsb && loop.usbChecked(co_await usbIsBackAndSafe())) { dropped(...); }
//   publish(loop.state());

#include "AgentWire/AgentWire.h"
#include "DeviceManagement/AdbListing.h"
#include "Devices/Android/Link/AgentLinkQuality.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class AgentLinkLoop {
public:
    using Messages = std::vector<AgentWire::Bytes>;

    static constexpr std::int64_t wifiStartBitrate = 8'000'000;
    static constexpr std::int64_t lowestEstimate = 1'000'000;
    static constexpr std::int64_t highestEstimate = 40'000'000;
    static constexpr std::int64_t lowestSentBitrate = 250'000;
    static constexpr std::int64_t highestSentBitrate = 50'000'000;
    static constexpr double slowSeconds = 10;
    // Positive USB checks in a row, one every third tick, before the stream leaves Wi-Fi.
    static constexpr int usbChecksToSwitch = 3;
    static constexpr const char* usbBackReason = "USB is back, so the stream is switching from Wi-Fi.";

    // The bitrate the agent starts at when it is sent none: width × height × frames per second / 8,
    // within 1 and 40 Mbit/s.
    static std::int64_t estimate(const AgentWire::Hello& hello);

    // The transport of the route chosen (none: no route): a change of transport forgets the ladder;
    // without a route an unknown link counts as USB and a known one stays.
    void routeChosen(std::optional<AdbLink> routeLink);
    std::optional<AdbLink> link() const { return link_; }
    // "USB", "Wi-Fi", or none while unknown.
    std::optional<std::string> linkName() const;

    // A session's video hello; `session` tells sessions apart (a later hello of the same session
    // changes nothing; a new session is never taken for an ended one, even at its address).
    // Answers what to send that session.
    Messages sessionStarted(const std::shared_ptr<const void>& session, const AgentWire::Hello& hello);

    struct Tick {
        Messages messages; // to the live session
        bool publish = false; // the ladder stepped: the link state changed
        bool checkUsb = false; // every third tick: ask whether USB is back and safe
    };
    // A new loop over a new session: its tick and USB counts start again from zero, so its first
    // USB check is on its own third tick and the switch needs three positive checks of its own.
    void loopStarted();
    // One second of the live stream: the meter's sample and the system's uptime in seconds.
    Tick tick(const LinkSample& sample, double uptimeSeconds);
    // The answer of the USB check a tick asked for; true when the stream should switch now (the
    // count starts again from zero).
    bool usbChecked(bool backAndSafe);

    // The person's quality mode; the messages for the live session, when there is one.
    Messages setQuality(QualityMode mode);

    // What the app shows: the link, the current bitrate and the mode.
    AgentLinkState state() const;

    const std::optional<AgentLinkQuality>& quality() const { return quality_; }
    QualityMode pendingMode() const { return pendingMode_; }
    std::optional<std::int64_t> currentBitrate() const { return currentBitrate_; }
    // "H.264" or "HEVC" from the live session's hello.
    std::optional<std::string> liveCodec() const { return liveCodec_; }
    // Uptime in seconds until which the link counts as struggling.
    double slowUntil() const { return slowUntil_; }
    bool qualityLowered() const { return qualityLowered_; }
    int ticks() const { return ticks_; }
    int usbCount() const { return usbCount_; }

private:
    // The bitrate message (and maximum size, when the action has one) for an action; the current
    // bitrate becomes the action's as given, before the bitrate is clamped for the wire.
    Messages apply(const AgentLinkQuality::Action& action);

    std::optional<AdbLink> link_;
    std::optional<AgentLinkQuality> quality_;
    QualityMode pendingMode_ = QualityMode::automatic;
    std::optional<std::int64_t> currentBitrate_;
    std::optional<std::string> liveCodec_;
    double slowUntil_ = 0;
    bool qualityLowered_ = false;
    std::weak_ptr<const void> setUpSession_;
    int ticks_ = 0;
    int usbCount_ = 0;
};

} // namespace obrisk
