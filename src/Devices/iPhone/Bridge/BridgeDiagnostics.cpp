/*
 * Turns chunks of the bridge's error output into statistics and a short closing message. append
 * collects text in pending and passes complete lines to keep, which sorts them: statistics go to
 * health and record, known failures replace tail with advice, and other text joins the end of
 * tail. endMessage runs the same sorting on a copy, so asking for the message leaves the state
 * untouched.
 */
#include "BridgeDiagnostics.h"

#include "Devices/Common/Metrics.h"
#include "Runtime/Clock.h"
#include "Runtime/PlatformWords.h"

namespace obrisk {

namespace {

// Both advice texts end with a line feed so that a later ordinary line starts on its own row;
// endMessage trims the last one.
constexpr std::string_view callAdvice =
    "The iPhone can't share its screen during a phone or VoIP call. Finish the call, then reconnect.\n";
const std::string reachAdvice = "Can't reach the iPhone\nWake it, unlock it and join the Wi-Fi of " +
                                std::string(PlatformWords::thisComputer) + ", then Try Again.\n";
constexpr std::string_view endedText =
    "iPhone stopped sharing its screen\nCheck the cable, unlock it, then Try Again.";

// UTF-8 continuation bytes have the form 10xxxxxx. Counting the other bytes counts code points, so
// a two-byte letter is one character.
bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        count += continuation(c) ? 0 : 1;
    }
    return count;
}

// Drops whole characters from the front until at most `limit` are left.
void keepLast(std::string& text, std::size_t limit) {
    std::size_t excess = characters(text);
    if (excess <= limit) {
        return;
    }
    // From here on the number of characters to drop: 603 with a limit of 600 leaves 3.
    excess -= limit;
    std::size_t at = 0;
    while (excess > 0 && at < text.size()) {
        ++at;
        // Skips the rest of the character, or the text could begin in the middle of one.
        while (at < text.size() && continuation(text[at])) {
            ++at;
        }
        --excess;
    }
    text.erase(0, at);
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

} // namespace

BridgeDiagnostics::BridgeDiagnostics()
    : now([] { return std::chrono::duration<double>(Clock::live().now().time_since_epoch()).count(); }),
      record([](std::string_view link, const PhoneLinkHealth::Counts& counts) {
          Metrics& metrics = Metrics::shared();
          if (metrics.isOn()) {
              metrics.bridgeQuality(link, counts.gaps, counts.lost, counts.resets);
          }
      }) { }

void BridgeDiagnostics::append(std::string_view chunk) {
    pending.append(chunk);
    std::size_t start = 0;
    for (auto feed = pending.find('\n'); feed != std::string::npos; feed = pending.find('\n', start)) {
        // The view points into pending, so the consumed lines are erased after the loop, not
        // inside it.
        keep(std::string_view(pending).substr(start, feed - start));
        start = feed + 1;
    }
    pending.erase(0, start);
    // Bounds a line that never ends: past 4096 characters it is treated as complete, and what
    // follows counts as a new line.
    if (characters(pending) > maxPending) {
        const std::string line = std::move(pending);
        pending.clear();
        keep(line);
    }
}

void BridgeDiagnostics::keep(std::string_view line) {
    if (line.starts_with("iphone quality ")) {
        health.receive(line, now());
        if (record) {
            // Comes after health.receive, so the counts are those that stand once this line has
            // been taken in.
            record(link(line), health.counts);
        }
        return;
    }
    if (line.find("com.apple.dt.CoreDeviceError") != std::string_view::npos &&
        line.find("Integer(9022)") != std::string_view::npos &&
        line.find("A phone or VoIP call is currently in progress on the device.") != std::string_view::npos) {
        // Replaces earlier output instead of following it, so the advice comes first in the
        // message.
        tail = callAdvice;
        return;
    }
    if (line.find("paired-device discovery or assertion timed out") != std::string_view::npos) {
        tail = reachAdvice;
        return;
    }
    if (line.empty()) {
        return;
    }
    tail.append(line);
    tail.push_back('\n');
    keepLast(tail, maxTail);
}

std::string BridgeDiagnostics::endMessage() const {
    BridgeDiagnostics copy;
    copy.tail = tail;
    // keep calls now if the unfinished text is a statistics line. Its effect on health stays in
    // the copy.
    copy.now = now;
    copy.record = nullptr; // counted once, when the line arrived
    copy.keep(pending);
    const std::string_view message = trimmed(copy.tail);
    return message.empty() ? std::string(endedText) : std::string(message);
}

std::string BridgeDiagnostics::link(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        const std::string_view piece = line.substr(at, end - at);
        if (piece.starts_with("link=")) {
            // A bare "link=" gives an empty name, not "unknown".
            return std::string(piece.substr(5));
        }
        at = end + 1;
    }
    return "unknown";
}

} // namespace obrisk
