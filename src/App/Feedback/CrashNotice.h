#pragma once

// The notice shown once, at the launch after the app ended abnormally, with an offer to save a
// report; and the launch check that raises it.
//
//   CrashNotice::checkSinceLastLaunch(main, settings, CrashReports::folder(paths),
//                                     CrashReports::processName(), [&clock] { return clock.wallNow(); },
//                                     [&model](bool crashed) { model.crashNoticePending.set(crashed); });
//
// The check stores this launch as the marker, looks off the main thread for the app's crash, hang
// and spin reports, and raises the notice when the newest of them is later than the previous launch.
// A first launch never raises it, and since every launch moves the marker, one report raises it
// once. The notice reads as a warning sign, the sentence, "Save Report…" and a close glyph whose
// tooltip and accessible name are "Dismiss". Light header: standard library and the feedback
// sources.

#include "App/Feedback/FeedbackSources.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class MainExecutor;
class Settings;

class CrashNotice {
public:
    static constexpr std::string_view message = "Obrisk Devices quit unexpectedly last time.";
    static constexpr std::string_view saveTitle = "Save Report\u2026";
    static constexpr std::string_view dismissLabel = "Dismiss";

    // Whether the newest of `found` (newest first) was written after `previousLaunch`.
    static bool crashedSince(std::optional<FeedbackTime> previousLaunch,
                             const std::vector<CrashReports::Found>& found);

    // Call on the main executor once launching has finished; `done` runs there later with whether
    // a crash happened since the previous launch.
    static void checkSinceLastLaunch(MainExecutor& main, Settings& settings, std::filesystem::path folder,
                                     std::string process, std::function<FeedbackTime()> now,
                                     std::function<void(bool crashed)> done);
};

} // namespace obrisk
