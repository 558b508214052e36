#pragma once

// The state of one open clip editor: the capture being edited, its player, the thumbnail strip,
// the playhead and play state, the reframe (zoom and focus), the export state and the last
// failure. Every edit is written back to the capture folder 0.4 s after the last change (also
// when the editor closed meanwhile); style and reframe edits rebuild the player's picture.
//
//   auto model = EditorModel::open(project, player, services, main.executor(), clock);
//   model->setZoom(2);                      // reframe: the middle half of the canvas
//   model->togglePlay();                    // loops within the trim range
//   model->exportAs(StoreSize::find(model->project.get().style.storeSizeID));
//
// Main thread only. The player and the media work come in through ClipPlayer and EditorServices,
// so the rules here run without a display and on a virtual clock.

#include "App/Studio/CaptureProject.h"
#include "App/Studio/StoreSize.h"
#include "Platform/Image/RasterImage.h"
#include "Runtime/Executors.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class Clock;

// What the player draws each raw frame into: made by the media layer for a project's style and
// reframe, handed to the player unchanged.
class ClipComposition {
public:
    virtual ~ClipComposition() = default;
};

// The editor's player of the capture's raw movie.
class ClipPlayer {
public:
    virtual ~ClipPlayer() = default;
    // 0 while paused.
    virtual double rate() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // To the exact frame at `seconds` on the raw movie's timeline.
    virtual void seekExactly(double seconds) = 0;
    virtual void setComposition(std::shared_ptr<const ClipComposition> composition) = 0;
    // `tick` gets the current time in seconds every 1/30 s on the main thread, until the
    // subscription ends.
    virtual Subscription observeTime(std::function<void(double seconds)> tick) = 0;
};

struct EditorServices {
    // The framed picture for the project's style, reframe and touches; throws the media's failure.
    std::function<boost::asio::awaitable<std::shared_ptr<const ClipComposition>>(CaptureProject project)>
        composition;
    // Small frames of the raw movie at the given times, in order; frames that fail are left out.
    std::function<boost::asio::awaitable<std::vector<RasterImage>>(CaptureProject project,
                                                                   std::vector<double> times)>
        thumbnails;
    // Writes the trimmed, framed clip to `file` (replacing it); throws the exporter's failure.
    std::function<boost::asio::awaitable<void>(CaptureProject project, std::filesystem::path file)>
        exportClip;
    // One raw frame at the project's trim start.
    std::function<boost::asio::awaitable<RasterImage>(CaptureProject project)> poster;
    // The folder exported clips go to, created when missing; throws.
    std::function<std::filesystem::path()> exportFolder;
    // Shows the floating capture thumbnail for a finished export.
    std::function<void(std::optional<RasterImage> picture, std::filesystem::path file, std::string detail)>
        showThumbnail;
};

class EditorModel : public std::enable_shared_from_this<EditorModel> {
public:
    using Thumbnails = std::shared_ptr<const std::vector<RasterImage>>;

    // Opens the editor on `project`: takes the stored reframe into zoom and focus, follows the
    // player's time, builds the first composition and loads the thumbnail strip.
    static std::shared_ptr<EditorModel> open(CaptureProject project, std::shared_ptr<ClipPlayer> player,
                                             EditorServices services, Executor executor, Clock& clock);
    ~EditorModel();
    EditorModel(const EditorModel&) = delete;
    EditorModel& operator=(const EditorModel&) = delete;

    Observable<CaptureProject> project;
    Observable<Thumbnails> thumbnails;
    Observable<double> playhead{0};
    Observable<bool> isPlaying{false};
    Observable<bool> isExporting{false};
    Observable<std::optional<std::string>> message;
    Observable<double> zoom{1};
    Observable<double> focusX{0.5};
    Observable<double> focusY{0.5};

    // Every store, also of an equal record, rebuilds what depends on it and restarts the save.
    void setProject(CaptureProject changed);
    void setZoom(double value);
    void setFocusX(double value);
    void setFocusY(double value);
    // Scrubbing: the playhead moves there and the player seeks exactly; playing or not stays.
    void seek(double seconds);
    // A trim handle dragged to x on a bar `width` points wide: the range is held in the clip,
    // stored, and the playhead shows the moved edge.
    void dragTrimHandle(bool isStart, double x, double width);
    void togglePlay();
    // Exports a framed copy at `size` (none: the capture's own canvas); ignored while one runs.
    void exportAs(const StoreSize* size);

    ClipPlayer& player() { return *player_; }

    // "Exporting", "Export HEVC", "Export H.264 at 30 fps", "Export for Google Play" / "App Store".
    std::string exportTitle() const;
    // "30 fps, 301 frames, 0 dropped"; no rate under two frames or without a duration.
    static std::string recordedDetail(const RawWriter::Counts& counts);
    // "4.25 s kept of 12.00 s".
    static std::string keptText(const CaptureProject& project);
    // The 12 thumbnail times, spread over the clip (over 0.01 s when it is shorter).
    static std::vector<double> thumbnailTimes(double start, double end);

private:
    EditorModel(CaptureProject project, std::shared_ptr<ClipPlayer> player, EditorServices services,
                Executor executor, Clock& clock);

    void tick(double seconds);
    void updateReframe();
    void projectChanged(const CaptureProject& previous);
    void applyComposition();

    static boost::asio::awaitable<void> rebuild(std::shared_ptr<EditorModel> self, CaptureProject copy,
                                                std::stop_token stop);
    static boost::asio::awaitable<void> loadThumbnails(std::shared_ptr<EditorModel> self,
                                                       CaptureProject copy);
    static boost::asio::awaitable<void> saveLater(Clock& clock, CaptureProject copy, std::stop_token stop);
    static boost::asio::awaitable<void> runExport(std::shared_ptr<EditorModel> self, CaptureProject copy,
                                                  std::optional<StoreSize> size);

    std::shared_ptr<ClipPlayer> player_;
    EditorServices services_;
    Executor executor_;
    Clock& clock_;
    Subscription timeObserver_;
    MainTask rebuild_;
    MainTask saveTask_;
};

} // namespace obrisk
