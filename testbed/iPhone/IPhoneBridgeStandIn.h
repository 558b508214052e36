#pragma once

// The testbed iPhone behind the stand-in bridge: the one testbed phone, drawn at an iPhone's size,
// encoded with libx265 and sent on standard output as bridge frames; scoped input read from
// standard input reaches the phone as touches, keys and buttons. It speaks the bridge's pipes byte
// for byte, so the app cannot tell it from the bridge of a real iPhone.
//
// Knobs (environment), for the failures a real link has:
//   OBRISK_TESTBED_IPHONE_RECONNECT_AFTER=N   after N pictures: a reconnecting event, a pause, a
//                                             fresh link event and a new stream from a key frame.
//                                             A still phone draws no pictures: Ns (5s) counts
//                                             seconds from the first picture instead
//   OBRISK_TESTBED_IPHONE_RECONNECT_PAUSE_MS=N  how long the stream stays away (300 ms)
//   OBRISK_TESTBED_IPHONE_AWAY_WHILE=path     the same reconnect once that file appears, the
//                                             stream staying away until it is gone again: a test
//                                             chooses when the link drops and when it returns
//   OBRISK_TESTBED_IPHONE_DROP_AFTER=N        after N pictures the bridge exits
//   OBRISK_TESTBED_IPHONE_EXIT_STATUS=N       the exit status of every end of the stream run
//   OBRISK_TESTBED_IPHONE_HANG=1              the shutdown message is ignored
//   OBRISK_TESTBED_IPHONE_FIRST_FRAME_MS=N    the first picture comes N ms after the link event
//   OBRISK_TESTBED_IPHONE_STDERR=text         written on standard error at the start (failure lines)
//   OBRISK_TESTBED_IPHONE_STATUS_TIME=9:41    the status bar's time, fixed

#include "TestbedIPhoneRecord.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace obrisk::testbed {

struct IPhoneBridgeKnobs {
    std::optional<int> reconnectAfter; // pictures
    std::optional<int> reconnectAfterSeconds;
    int reconnectPauseMillis = 300;
    std::filesystem::path awayWhile; // none when empty
    std::optional<int> dropAfter;
    int exitStatus = 0;
    bool hang = false;
    int firstFrameMillis = 0;
    std::string stderrText;
    std::string statusTime;

    static IPhoneBridgeKnobs fromEnvironment();
};

struct IPhoneBridgeOptions {
    std::string udid;
    std::string link = "auto";
    bool directStdin = false;
    std::string systemUUID;
    std::filesystem::path home;
    IPhoneBridgeKnobs knobs;
};

// The stream run: shows the phone until standard input ends; the exit status.
int runIPhoneBridgeStream(const IPhoneBridgeOptions& options);

} // namespace obrisk::testbed
