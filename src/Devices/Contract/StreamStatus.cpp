#include "Devices/Contract/StreamStatus.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace obrisk {

namespace {

// A whole piece read as a finite decimal number not below 0.
std::optional<double> nonNegative(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

void FrameHistory::append(double time, double fps) {
    if (!std::isfinite(time) || !std::isfinite(fps) || fps < 0) {
        return;
    }
    points.push_back({time, fps});
    trim(time);
}

void FrameHistory::trim(double now) {
    std::erase_if(points, [now](const Point& point) { return point.time <= now - window; });
}

void PhoneLinkHealth::receive(std::string_view line, double now) {
    constexpr std::string_view prefix = "iphone quality ";
    if (!line.starts_with(prefix)) {
        return;
    }
    std::map<std::string_view, double, std::less<>> values;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        std::string_view piece = line.substr(at, end - at);
        at = end + 1;
        std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == piece.size()) {
            continue;
        }
        if (std::optional<double> value = nonNegative(piece.substr(equals + 1))) {
            values[piece.substr(0, equals)] = *value; // a later piece wins
        }
    }
    auto found = values.find("bytes_per_sec");
    if (found == values.end()) {
        return;
    }
    auto valueOf = [&values](std::string_view key) {
        auto it = values.find(key);
        return it == values.end() ? 0.0 : it->second;
    };
    bytes = found->second;
    counts = {valueOf("sequence_gaps"), valueOf("lost_packets_estimate"), valueOf("depacketizer_resets")};
    receivedAt = now;
    if (counts.lost > 0 || counts.gaps >= 3 || counts.resets > 0) {
        slowUntil = now + slowSeconds;
    }
}

StreamStatus PhoneLinkHealth::status(double now) const {
    StreamStatus status;
    status.codec = "HEVC";
    status.bitrateIsObserved = true;
    if (receivedAt && now - *receivedAt < staleSeconds) {
        status.bitrate = bytes * 8;
        status.slow = now < slowUntil;
    }
    return status;
}

std::optional<std::string> LinkAdvice::text() const {
    if (!slow) {
        return std::nullopt;
    }
    std::string text;
    if (lowered) {
        text = "Picture quality was lowered to keep movement smooth. ";
    } else {
        text = "The connection is struggling to keep up. ";
        text += qualityAdjustable ? "Auto picture quality can help keep movement smooth. "
                                  : "Picture quality cannot be changed during this session. ";
    }
    text += cableHelps ? "Try faster Wi-Fi or connect a USB cable." : "Try faster Wi-Fi.";
    return text;
}

} // namespace obrisk
