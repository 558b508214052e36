#pragma once

// What the app tells the person and the agents about a mirrored Android session, in one place: the
// backend, its connection handle and the device controller say the same things in the same words.
// Light header.

#include <string_view>

namespace obrisk {

struct AndroidSessionTexts {
    static constexpr std::string_view reconnecting = "The Android stream is reconnecting.";
    static constexpr std::string_view ending = "The Android session is ending.";
    static constexpr std::string_view waitingForFrame = "Waiting for a fresh Android frame.";
    static constexpr std::string_view controlClosed = "The Android control socket disconnected.";
    static constexpr std::string_view noFreshFrame = "The Android stream did not enqueue a fresh frame.";
    static constexpr std::string_view notLive = "The stream isn't live.";
    static constexpr std::string_view live =
        "Connected: the current Android reader is enqueueing fresh frames.";
    static constexpr std::string_view stillRunning =
        "A device call was still running when the session ended.";
};

} // namespace obrisk
