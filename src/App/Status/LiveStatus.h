#pragma once

// The observable status of the device shown on the stage: its stream status and frame-rate
// history, its link, when its session started, its Android vitals and the app's recent notes;
// beside them the four flags of the status surfaces (live panel, report sheet, device info,
// pairing note).
//
// The model owns the one LiveStatus and attaches what it reads of itself: the shown device and
// its session, the debug bridge for vitals and the error log the notes go to.
//
//   status.attach({.shown = [&] { return model.liveShown(); }, .bridge = ..., .log = &errors});
//   co_await status.observe(stop);        // samples at once and then every second, until stopped
//                                         // (LiveStatusFollower restarts it for a new selection)
//   co_await status.readVitals(stop);     // at most one read per device at a time, reused for 30 s
//   std::string text = status.diagnostics();
//
// Main thread only; the vitals read itself runs on the bridge's threads. Moderately heavy: pulls
// Boost.Asio's awaitable.

#include "App/Feedback/ErrorLog.h"
#include "App/Status/DeviceVitals.h"
#include "App/Status/LiveMetrics.h"
#include "Devices/Contract/DeviceKind.h"
#include "Devices/Contract/StreamStatus.h"
#include "Runtime/Clock.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

// What the model shows at one moment.
struct LiveShown {
    struct Session {
        const void* owner = nullptr; // the backend object: a new one is a new session
        std::chrono::system_clock::time_point started;
        StreamStatus stream;
        std::optional<std::string> link;
        bool adjustsQuality = false; // the session changes its picture quality by itself
    };
    std::optional<std::string> selectedID;
    // The selected inventory row, when one matches the selection.
    std::optional<DeviceKind> kind;
    std::string deviceID;
    std::optional<Session> session; // the selected device's live session
    bool live = false; // the shown device's picture is on the stage
    bool isTerminating = false;
};

class LiveStatus {
public:
    static constexpr std::size_t keptNotes = 6;
    static constexpr double vitalsReuseSeconds = 30;
    // A frame-rate reading spans at least this long. Under a second: samples one second's sleep
    // apart read their uptimes as seconds in floating point, and one that came out a hair short
    // would be skipped and make the next reading span two seconds.
    static constexpr double shortestSpan = 0.75;

    struct Source {
        std::function<LiveShown()> shown;
        DeviceVitals::Bridge bridge;
        ErrorLog* log = nullptr; // notes are recorded here too
    };

    explicit LiveStatus(Clock& clock = Clock::live(), std::shared_ptr<LiveMetrics> metrics = nullptr);
    virtual ~LiveStatus();
    LiveStatus(const LiveStatus&) = delete;
    LiveStatus& operator=(const LiveStatus&) = delete;

    void attach(Source source);

    Observable<bool> showsLive{false};
    Observable<bool> showsReport{false};
    Observable<bool> showsInfo{false};
    Observable<bool> showsPairing{false};
    Observable<FrameHistory> history;
    Observable<StreamStatus> stream;
    Observable<std::optional<std::string>> link;
    Observable<std::optional<std::chrono::system_clock::time_point>> started;
    Observable<DeviceVitals> vitals;
    Observable<std::vector<std::string>> recentErrors; // scrubbed, oldest first, at most six

    // The app's one live metrics; never replaced.
    LiveMetrics& metrics() const noexcept { return *metrics_; }
    Clock& clock() const noexcept { return clock_; }
    // Seconds of system uptime on the status's clock.
    double uptime() const;

    // Samples now and then every second until `stop` is requested.
    boost::asio::awaitable<void> observe(std::stop_token stop);
    void sample();
    // What the model shows now (nothing shown before a source is attached).
    LiveShown shown() const;
    // One step of following the shown session, at uptime `now`: the only step that reads the
    // frame rate, once a second.
    void sample(const LiveShown& shown, double now);
    boost::asio::awaitable<void> readVitals(std::stop_token stop = {});
    // The Copy Diagnostics text of the shown device, with the frame rate the panel shows.
    std::string diagnostics();
    // Records a note in the error log and keeps its scrubbed text among the recent ones (a note
    // equal to the latest is kept once).
    virtual void note(const std::optional<std::string>& text, ErrorEntry::Source source);

private:
    // Follows the shown session (stream, link, start; a new session starts again) without a
    // frame-rate reading; false when no session is shown.
    bool follow(const LiveShown& shown);

    struct Counts {
        double time = 0;
        long long count = 0;
    };
    struct SlowRead {
        double time = 0;
        DeviceVitals value;
    };

    Clock& clock_;
    std::shared_ptr<LiveMetrics> metrics_;
    Source source_;
    std::optional<Counts> counts_;
    const void* owner_ = nullptr;
    std::map<std::string, SlowRead> slowReads_;
    std::set<std::string> reading_;
    // Outlives the status for reads still under way.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace obrisk
