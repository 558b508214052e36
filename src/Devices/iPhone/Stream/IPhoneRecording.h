#pragma once

// A movie of a bridged iPhone's screen while it is mirrored, taken from its frame feed: every decoded
// picture the feed publishes, from the one it shows at the start, fitted into the movie's size (the
// visible size at the start; a later picture of another shape gets black bars) and stamped with the
// time it was written. The movie is written in a hidden staging folder beside the target
// ("<folder>/.obrisk-recording-<UUID>/capture.mov|mp4") and moved to the target only once it is
// finished. A target that exists is refused, unless it is an empty file (a name reserved for the movie).
//
//   IPhoneRecording recording;                    // one per session
//   recording.start(target, backend->frameFeed());            // throws ControlError
//   std::filesystem::path movie = co_await recording.stop();  // throws ControlError or the writer's
//   bool clean = co_await recording.finish();     // teardown: no recording starts afterwards
//
// The pictures reach the movie on the feed's thread, never through this object's lock, so a start or
// stop under way never holds up the decoding thread. Overlapping stops share one finalization.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace obrisk {

class FrameFeed;
class FrameRecorder;

class IPhoneRecording {
public:
    static constexpr std::string_view endedText = "This iPhone recording session has ended.";
    static constexpr std::string_view runningText = "A recording is already running.";
    static constexpr std::string_view noFrameText = "No decoded iPhone frame has arrived yet.";
    static constexpr std::string_view boundsText =
        "The decoded iPhone frame has no valid visible screen bounds.";
    static constexpr std::string_view pathText = "A recording needs a local file path.";
    static constexpr std::string_view existsText = "A file already exists at the recording path.";
    static constexpr std::string_view notRunningText = "No recording is running.";

    explicit IPhoneRecording(Clock& clock = Clock::live());
    ~IPhoneRecording();
    IPhoneRecording(const IPhoneRecording&) = delete;
    IPhoneRecording& operator=(const IPhoneRecording&) = delete;

    // Records what `frames` publishes, from the picture it shows now (cut to the visible screen).
    void start(const std::filesystem::path& target, const std::shared_ptr<FrameFeed>& frames);
    boost::asio::awaitable<std::filesystem::path> stop();
    boost::asio::awaitable<bool> finish();

private:
    struct Session;
    struct Outcome {
        std::optional<std::filesystem::path> movie;
        std::exception_ptr failure;
    };
    struct Pending {
        std::uint64_t id = 0;
        OneShot<Outcome> done;
        // The session whose finalization the first stop runs; empty for the stops that wait on it.
        std::shared_ptr<Session> session;
    };
    std::optional<Pending> takeStop(bool closing);
    void completed(std::uint64_t id);
    // Runs or awaits the pending finalization, then clears it.
    boost::asio::awaitable<Outcome> settle(Pending pending);

    Clock& clock_;
    std::mutex mutex_;
    std::shared_ptr<Session> active_;
    std::optional<Pending> pending_;
    bool closed_ = false;
    std::uint64_t nextID_ = 1;
};

} // namespace obrisk
