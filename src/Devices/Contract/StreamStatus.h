#pragma once

// What the shown device's picture stream is doing: the backend's own report (StreamStatus), the
// frame rates of the last minute (FrameHistory), a real iPhone's link health read from its bridge
// helper's statistics lines (PhoneLinkHealth), and the advice shown while the link struggles
// (LinkAdvice).
//
//   FrameHistory history;
//   history.append(uptime, 59.9);          // drops points a minute old
//   LinkAdvice{.slow = true, .cableHelps = true}.text();
//
// Times are seconds of system uptime (the Clock's BootClock). Plain values; light header.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct StreamStatus {
    // A running count of received frames (for an iPhone: of frames whose picture changed); none
    // while the backend has no frame source.
    std::optional<long long> frames;
    std::optional<std::string> codec;
    std::optional<double> bitrate; // bits per second
    bool bitrateIsObserved = false; // measured on the received stream, not set on the device
    bool slow = false; // the link struggles now
    bool lowered = false; // the picture quality was lowered to keep up
    bool operator==(const StreamStatus&) const = default;
};

struct FrameHistory {
    static constexpr double window = 60;

    struct Point {
        double time = 0;
        double fps = 0;
        bool operator==(const Point&) const = default;
    };
    std::vector<Point> points; // oldest first

    // Ignored unless both are finite and the rate is not negative; then trims at `time`.
    void append(double time, double fps);
    // Drops every point a minute or more older than `now`.
    void trim(double now);
    bool operator==(const FrameHistory&) const = default;
};

struct PhoneLinkHealth {
    // After a bad statistics line the link counts as struggling this long.
    static constexpr double slowSeconds = 10;
    // Statistics older than this say nothing about the link any more.
    static constexpr double staleSeconds = 5;

    struct Counts {
        double gaps = 0;
        double lost = 0;
        double resets = 0;
        bool operator==(const Counts&) const = default;
    };
    std::optional<double> receivedAt;
    double slowUntil = 0;
    double bytes = 0; // bytes per second of the last statistics line
    Counts counts;

    // Reads one line of the bridge helper's standard error; only "iphone quality " lines that
    // carry bytes_per_sec change anything.
    void receive(std::string_view line, double now);
    // The stream status these statistics give at `now` (codec, observed bit rate, struggling).
    StreamStatus status(double now) const;
    bool operator==(const PhoneLinkHealth&) const = default;
};

struct LinkAdvice {
    bool slow = false;
    bool lowered = false;
    bool cableHelps = false; // a USB cable is a possible remedy
    bool qualityAdjustable = false; // the session changes its picture quality by itself

    std::optional<std::string> text() const;
};

} // namespace obrisk
