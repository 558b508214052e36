/*
 * Turns a capture project into what the clip editor needs from its raw movie: a composition for
 * the player, strip thumbnails, an exported file and a poster picture. The plain functions do the
 * work on the thread that calls them, and the service closures copy the project into a job, hand
 * that to offload and await the result. A project edited later therefore doesn't reach a job
 * already made. A movie without video makes the composition throw, while the thumbnails shrink to
 * whatever could be read.
 */
#include "App/Studio/Views/EditorMedia.h"

#include "App/Studio/Views/MovieClipPlayer.h"
#include "App/Studio/Views/StudioPictures.h"
#include "App/Studio/Views/VideoExport.h"
#include "Platform/Media/MovieInfo.h"
#include "Runtime/MemoryTuning.h"
#include "Runtime/Offload.h"

#include <stdexcept>

namespace obrisk {

std::shared_ptr<const FramedClipComposition> framedComposition(const CaptureProject& project) {
    // Canvas-size layers drawn on a pool thread, whose heap would keep what their drawing frees.
    GivingBackMemory givingBack;
    // A movie that cannot be read, or holds no video, is said here: the player then shows nothing.
    MovieInfo info = MovieInfo::read(project.folder / "raw.mov");
    if (!info.video) {
        throw VideoExport::Failure::noVideo();
    }
    // Both sides must be positive or both are taken from the video track, so a stored size of 0 ×
    // 900 never mixes its 900 with the movie's width.
    ShellSize screen{static_cast<double>(project.visibleWidth), static_cast<double>(project.visibleHeight)};
    if (!(screen.width > 0 && screen.height > 0)) {
        screen = {static_cast<double>(info.video->width), static_cast<double>(info.video->height)};
    }
    // Stays empty for other backdrop kinds and when the poster fails; the layers then get a null
    // pointer instead of a picture.
    std::optional<QImage> sample;
    if (project.style.backdrop.kind == FrameStyle::Backdrop::Kind::blurredScreen) {
        try {
            sample = VideoExport::poster(project);
        } catch (const std::exception&) {
            // The backdrop is drawn without the screen's picture.
        }
    }
    // The layout and the layers are both made from this adapted style, so they agree; the touch
    // switch below is read from the project's own style.
    const FrameStyle style = VideoExport::videoStyle(project.style);
    CanvasLayout layout = CanvasLayout::make(screen, style, project.kind, true);
    auto composition = std::make_shared<FramedClipComposition>();
    composition->composer = std::make_shared<const FrameComposer>(
        layout, FrameLayers::draw(layout, style, project.kind, sample ? &*sample : nullptr),
        QSize(static_cast<int>(screen.width), static_cast<int>(screen.height)), project.reframe);
    if (project.style.showTouches) {
        composition->touches = project.touches;
    }
    composition->start = project.start;
    return composition;
}

std::vector<RasterImage> clipThumbnails(const CaptureProject& project, const std::vector<double>& times) {
    // Whole frames decoded for small pictures: what they free goes back at once.
    GivingBackMemory givingBack;
    std::vector<RasterImage> pictures;
    try {
        MovieReader movie(project.folder / "raw.mov");
        // A time that gives no frame adds nothing, so the result can be shorter than `times` and
        // its indexes needn't match.
        for (double time : times) {
            try {
                if (auto frame = movie.seek(time)) {
                    // With a height of 48 points, each picture becomes 96 pixels high and keeps
                    // its proportions.
                    QImage picture = MovieClipPlayer::pictureOf(frame->picture)
                                         .scaledToHeight(editorThumbnailHeight * 2, Qt::SmoothTransformation);
                    pictures.push_back(rasterOf(picture));
                }
            } catch (const MovieReader::Failure&) {
                // This one is left out; the strip shows the others.
            }
        }
    } catch (const MovieReader::Failure&) {
        // No movie, no strip.
    }
    return pictures;
}

EditorServices editorMedia(
    std::filesystem::path exportFolder,
    std::function<void(std::optional<RasterImage>, std::filesystem::path, std::string)> showThumbnail) {
    EditorServices services;
    services.composition =
        [](CaptureProject project) -> boost::asio::awaitable<std::shared_ptr<const ClipComposition>> {
        // The spelled-out type makes the job return the base-class pointer that the coroutine
        // promises, although framedComposition returns the derived one.
        std::function<std::shared_ptr<const ClipComposition>()> work = [project] {
            return framedComposition(project);
        };
        co_return co_await offload(std::move(work));
    };
    services.thumbnails = [](CaptureProject project,
                             std::vector<double> times) -> boost::asio::awaitable<std::vector<RasterImage>> {
        std::function<std::vector<RasterImage>()> work = [project, times] {
            return clipThumbnails(project, times);
        };
        co_return co_await offload(std::move(work));
    };
    services.exportClip = [](CaptureProject project,
                             std::filesystem::path file) -> boost::asio::awaitable<void> {
        std::function<void()> work = [project, file] { VideoExport::exportClip(project, file); };
        co_await offload(std::move(work));
    };
    services.poster = [](CaptureProject project) -> boost::asio::awaitable<RasterImage> {
        std::function<RasterImage()> work = [project] {
            std::optional<QImage> picture = VideoExport::poster(project);
            // The service's result type has no empty value, so a missing picture becomes an
            // exception.
            if (!picture) {
                throw std::runtime_error("The clip has no frame to show.");
            }
            return rasterOf(*picture);
        };
        co_return co_await offload(std::move(work));
    };
    // The folder is made when it is asked for, not when the services are built; an existing one is
    // left as it is, and a failure to make it throws.
    services.exportFolder = [exportFolder] {
        std::filesystem::create_directories(exportFolder);
        return exportFolder;
    };
    services.showThumbnail = std::move(showThumbnail);
    return services;
}

} // namespace obrisk
