/*
 * Holds the state of one open clip and passes each edit through a single path: the project is
 * replaced, the player's composition is rebuilt if the look changed, and a delayed save is
 * scheduled. Zoom and focus are edited as separate values and turned into the project's reframe
 * rectangle. Playback time comes back from the player through an observer that moves the playhead
 * and loops the kept range. Rebuilds, saves and exports work on copies of the project, so later
 * edits do not change a job already started.
 */
#include "App/Studio/EditorModel.h"

#include "App/Studio/TrimBarGeometry.h"

#include "Devices/Common/ErrorText.h"
#include "Devices/Common/Screenshots.h"
#include "Runtime/Clock.h"
#include "Runtime/Log.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace obrisk {

namespace editorModelDetail {

// Edits within this pause are written once, after the last of them.
constexpr std::chrono::milliseconds saveDelay{400};
// At or under this zoom the whole canvas shows and no reframe is kept.
constexpr double noZoom = 1.001;

std::string failureText(const std::exception_ptr& failure) {
    return oneLine(errorText(failure));
}

} // namespace editorModelDetail

EditorModel::EditorModel(CaptureProject opened, std::shared_ptr<ClipPlayer> player, EditorServices services,
                         Executor executor, Clock& clock)
    : project(std::move(opened)), player_(std::move(player)), services_(std::move(services)),
      executor_(std::move(executor)), clock_(clock) { }

EditorModel::~EditorModel() {
    // The pending save holds only its copy of the project and still writes the last edit.
    timeObserver_.reset();
    rebuild_.cancel();
}

// Models are made here and not by a plain constructor call, because the setters below can reach
// applyComposition, which needs shared_from_this and so a shared pointer that already owns the
// model.
std::shared_ptr<EditorModel> EditorModel::open(CaptureProject project, std::shared_ptr<ClipPlayer> player,
                                               EditorServices services, Executor executor, Clock& clock) {
    std::shared_ptr<EditorModel> model(new EditorModel(std::move(project), std::move(player),
                                                       std::move(services), std::move(executor), clock));
    // A stored reframe becomes zoom and focus, which then derive the rectangle again (kept in the
    // canvas, as tall as it is wide); a width of 0 is left alone until the person zooms.
    if (auto reframe = model->project.get().reframe; reframe && reframe->width > 0) {
        // The copy is needed because the first setter already rewrites the project's reframe. A
        // stored x of 0.25 and width of 0.5 give zoom 2 and focus 0.5, from which updateReframe
        // gets x 0.25 again.
        UnitRect stored = *reframe;
        model->setZoom(1 / stored.width);
        model->setFocusX(stored.x + stored.width * 0.5);
        model->setFocusY(stored.y + stored.height * 0.5);
    }
    // The callback holds the model weakly, so observing the time does not keep a closed editor
    // alive.
    std::weak_ptr<EditorModel> weak = model;
    model->timeObserver_ = model->player_->observeTime([weak](double seconds) {
        if (auto self = weak.lock()) {
            self->tick(seconds);
        }
    });
    // A clip without a reframe has started no rebuild yet, so this gives the player its first
    // composition. If the setters did start one, this call replaces it.
    model->applyComposition();
    CaptureProject copy = model->project.get();
    MainTask::start(
        model->executor_, [model, copy](std::stop_token) { return loadThumbnails(model, copy); },
        "editor-thumbnails");
    return model;
}

void EditorModel::setProject(CaptureProject changed) {
    // The old project is kept so that projectChanged can tell which parts differ after the new one
    // is set.
    CaptureProject previous = project.get();
    project.set(std::move(changed));
    projectChanged(previous);
}

void EditorModel::setZoom(double value) {
    zoom.set(value);
    updateReframe();
}

void EditorModel::setFocusX(double value) {
    focusX.set(value);
    updateReframe();
}

void EditorModel::setFocusY(double value) {
    focusY.set(value);
    updateReframe();
}

void EditorModel::seek(double seconds) {
    // The playhead moves at once, without waiting for the player to report the new time.
    playhead.set(seconds);
    player_->seekExactly(seconds);
}

void EditorModel::dragTrimHandle(bool isStart, double x, double width) {
    CaptureProject changed = project.get();
    // The bar is built from the trim values before the drag, and returns both ends even though one
    // handle moves. Showing the frame at the moved handle then lets the person see where the cut
    // falls.
    TrimBarGeometry bar(changed, width);
    TrimRange range = isStart ? bar.dragStart(x) : bar.dragEnd(x);
    changed.trimStart = range.trimStart;
    changed.trimEnd = range.trimEnd;
    setProject(std::move(changed));
    seek(isStart ? range.trimStart : range.trimEnd);
}

void EditorModel::tick(double seconds) {
    playhead.set(seconds);
    // The flag is refreshed from the player before the loop check below reads it, so a pause made
    // elsewhere also stops the looping.
    isPlaying.set(player_->rate() != 0);
    CaptureProject current = project.get();
    // Playback loops within the kept range; a paused player is never moved.
    if (seconds >= current.trimEnd && isPlaying.get()) {
        seek(current.trimStart);
    }
}

void EditorModel::togglePlay() {
    if (player_->rate() != 0) {
        player_->pause();
        isPlaying.set(false);
        return;
    }
    CaptureProject current = project.get();
    // At the end (or within a frame of it) play starts over; before the trim start it starts there.
    if (playhead.get() >= current.trimEnd - 0.02) {
        seek(current.trimStart);
    }
    player_->play();
    isPlaying.set(true);
}

// Centres a square of side 1 / zoom, in canvas fractions, on the focus and pushes it back inside
// the canvas. At zoom 2 the side is 0.5: a focus of 0.9 would start at 0.65 and is held at 0.5,
// and a focus of 0.1 starts at 0. The focus values themselves are not clamped.
void EditorModel::updateReframe() {
    CaptureProject changed = project.get();
    double z = zoom.get();
    if (z > editorModelDetail::noZoom) {
        double w = 1 / z;
        double x = std::min(1 - w, std::max(0.0, focusX.get() - w / 2));
        double y = std::min(1 - w, std::max(0.0, focusY.get() - w / 2));
        changed.reframe = UnitRect{x, y, w, w};
    } else if (changed.reframe) {
        changed.reframe.reset();
    } else {
        // With no zoom and no reframe there is nothing to change, so moving the focus causes no
        // save.
        return;
    }
    setProject(std::move(changed));
}

void EditorModel::projectChanged(const CaptureProject& previous) {
    CaptureProject current = project.get();
    // Trim, name and other changes leave the composition alone, so dragging a trim handle does not
    // rebuild it.
    if (previous.style != current.style || previous.reframe != current.reframe) {
        applyComposition();
    }
    // Each edit cancels the waiting save and starts the pause again with the newest project, so a
    // quick run of edits ends in one write.
    saveTask_.cancel();
    // The task takes the clock and a project copy but not the model, so it can finish after the
    // model is gone. The clock must outlive it.
    Clock* clock = &clock_;
    saveTask_ = MainTask::start(
        executor_, [clock, current](std::stop_token stop) { return saveLater(*clock, current, stop); },
        "editor-save");
}

void EditorModel::applyComposition() {
    rebuild_.cancel();
    // The task shares ownership, so the model stays alive until the rebuild has ended.
    std::shared_ptr<EditorModel> self = shared_from_this();
    CaptureProject copy = project.get();
    rebuild_ = MainTask::start(
        executor_, [self, copy](std::stop_token stop) { return rebuild(self, copy, stop); },
        "editor-composition");
}

boost::asio::awaitable<void> EditorModel::rebuild(std::shared_ptr<EditorModel> self, CaptureProject copy,
                                                  std::stop_token stop) {
    std::exception_ptr failure;
    try {
        auto built = self->services_.composition(std::move(copy));
        std::shared_ptr<const ClipComposition> composition = co_await std::move(built);
        // Only the newest rebuild touches the player.
        if (!stop.stop_requested()) {
            self->player_->setComposition(std::move(composition));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // An outdated rebuild also keeps its failure to itself, since the newer one decides what the
    // person sees.
    if (failure && !stop.stop_requested()) {
        self->message.set(editorModelDetail::failureText(failure));
    }
}

boost::asio::awaitable<void> EditorModel::loadThumbnails(std::shared_ptr<EditorModel> self,
                                                         CaptureProject copy) {
    // The times are worked out first because the copy is moved into the service call below.
    std::vector<double> times = thumbnailTimes(copy.start, copy.end);
    std::vector<RasterImage> frames;
    try {
        auto loading = self->services_.thumbnails(std::move(copy), std::move(times));
        frames = co_await std::move(loading);
    } catch (const std::exception& error) {
        // A strip that cannot be made stays empty; the editor works without it.
        logMessage(LogLevel::notice, "studio",
                   fmt::format("The clip's thumbnails could not be made: {}", error.what()));
    }
    // This also runs after a caught failure, which replaces the strip with an empty list.
    self->thumbnails.set(std::make_shared<const std::vector<RasterImage>>(std::move(frames)));
}

boost::asio::awaitable<void> EditorModel::saveLater(Clock& clock, CaptureProject copy, std::stop_token stop) {
    co_await clock.sleep(editorModelDetail::saveDelay, stop);
    // A cancelled sleep and a finished one both continue here, so without this check a replaced
    // save would still write its older copy.
    if (stop.stop_requested()) {
        co_return;
    }
    try {
        copy.save();
    } catch (const std::exception& error) {
        // The next edit tries again.
        logMessage(LogLevel::notice, "studio",
                   fmt::format("The clip's edits could not be saved: {}", error.what()));
    }
}

void EditorModel::exportAs(const StoreSize* size) {
    if (isExporting.get()) {
        return;
    }
    // The flag is set before the task starts, so a second request made before the task runs is
    // turned away.
    isExporting.set(true);
    CaptureProject copy = project.get();
    // Only the exported copy takes the chosen store size, or none. The open project keeps its own
    // setting.
    copy.style.storeSizeID = size ? std::optional<std::string>(size->id()) : std::nullopt;
    // The size is copied by value because the task runs after this call returns and must not
    // depend on the caller's pointer.
    std::optional<StoreSize> chosen = size ? std::optional<StoreSize>(*size) : std::nullopt;
    std::shared_ptr<EditorModel> self = shared_from_this();
    MainTask::start(
        executor_, [self, copy, chosen](std::stop_token) { return runExport(self, copy, chosen); },
        "editor-export");
}

boost::asio::awaitable<void> EditorModel::runExport(std::shared_ptr<EditorModel> self, CaptureProject copy,
                                                    std::optional<StoreSize> size) {
    std::exception_ptr failure;
    std::filesystem::path file;
    try {
        // The current project is saved at once instead of waiting for the delayed save, and a
        // failed save stops the export. The clip itself is made from the copy taken when the
        // export was requested.
        CaptureProject current = self->project.get();
        current.save();
        std::filesystem::path folder = self->services_.exportFolder();
        std::string name =
            CaptureProject::safeName(current.name) + (size ? size->exportSuffix() : std::string());
        // Made exclusively: a second export in the same second gets "-2" instead of replacing the first.
        file = Screenshots::reserve(folder, name, self->clock_.wallNow(), ".mov");
        auto exporting = self->services_.exportClip(copy, file);
        co_await std::move(exporting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // An empty path means the failure came before a file was reserved. Otherwise the reserved
        // or partly written file is removed, with the error code form so that a failed removal
        // cannot throw over the real failure.
        if (!file.empty()) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
        self->message.set(editorModelDetail::failureText(failure));
        self->isExporting.set(false);
        co_return;
    }
    // A message left by an earlier failure is cleared once the export has succeeded.
    self->message.set(std::nullopt);
    // The movie is complete by now, so a missing poster does not count as a failed export. The
    // exporting flag stays set until the thumbnail has been handed over.
    std::optional<RasterImage> poster;
    try {
        auto taking = self->services_.poster(copy);
        poster = co_await std::move(taking);
    } catch (const std::exception&) {
        // The thumbnail then shows without a picture.
    }
    if (self->services_.showThumbnail) {
        self->services_.showThumbnail(std::move(poster), file, "Exported");
    }
    self->isExporting.set(false);
}

std::string EditorModel::exportTitle() const {
    if (isExporting.get()) {
        return "Exporting";
    }
    const StoreSize* size = StoreSize::find(project.get().style.storeSizeID);
    if (!size) {
        return "Export HEVC";
    }
    // The format is tested before the store's name is used, so a size that needs H.264 shows that
    // instead of its store.
    if (size->requiresH264At30()) {
        return "Export H.264 at 30 fps";
    }
    return "Export for " + std::string(storeText(size->store));
}

std::string EditorModel::recordedDetail(const RawWriter::Counts& counts) {
    std::string rate;
    if (counts.duration > 0 && counts.written >= 2) {
        // Frames are counted by the gaps between them: 301 frames over 5 seconds have 300 gaps,
        // which gives 60 fps. With fewer than two frames or no duration the rate is left out.
        double perSecond = static_cast<double>(counts.written - 1) / counts.duration;
        if (perSecond > 0) {
            rate = fmt::format("{} fps, ", std::llround(perSecond));
        }
    }
    return fmt::format("{}{} frames, {} dropped", rate, counts.written, counts.dropped);
}

std::string EditorModel::keptText(const CaptureProject& project) {
    // Both lengths stop at zero, so reversed ends never show as negative time.
    return fmt::format("{:.2f} s kept of {:.2f} s", std::max(0.0, project.trimEnd - project.trimStart),
                       std::max(0.0, project.end - project.start));
}

std::vector<double> EditorModel::thumbnailTimes(double start, double end) {
    double span = end - start;
    if (span <= 0.01) {
        span = 0.01;
    }
    std::vector<double> times;
    for (int i = 0; i < 12; ++i) {
        times.push_back(start + span * i / 12);
    }
    return times;
}

} // namespace obrisk
