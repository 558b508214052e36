#pragma once

// What the iPhone bridge says on standard error, digested: text cut into lines, "iphone quality "
// statistics lines fed to the link's health (and the metrics trace when it is on), two known
// device failures turned into advice for the person, and the end of every other line kept as the
// message to show when the stream ends. Memory stays bounded however long the bridge talks.
// No lock of its own: the owner serialises appends and copies.

#include "Devices/Contract/StreamStatus.h"

#include <functional>
#include <string>
#include <string_view>

namespace obrisk {

struct BridgeDiagnostics {
    static constexpr std::size_t maxPending = 4096; // characters
    static constexpr std::size_t maxTail = 600; // characters

    std::string pending;
    std::string tail;
    PhoneLinkHealth health;
    // Seconds on the continuous clock, for the health's timing.
    std::function<double()> now;
    // Where each statistics line's link and counts go; the shared metrics trace by default.
    std::function<void(std::string_view link, const PhoneLinkHealth::Counts&)> record;

    BridgeDiagnostics();

    // One chunk of standard error, already decoded as UTF-8.
    void append(std::string_view chunk);
    // One complete line, without its line feed.
    void keep(std::string_view line);
    // The trimmed tail with the unterminated last text counted, or the default end message.
    std::string endMessage() const;

    // The name after the first "link=" token; "unknown" without one.
    static std::string link(std::string_view line);
};

} // namespace obrisk
