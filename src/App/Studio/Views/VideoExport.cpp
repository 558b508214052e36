#include "App/Studio/Views/VideoExport.h"

#include "App/Studio/Views/FrameLayers.h"
#include "Platform/Media/MovieInfo.h"
#include "Platform/Media/MovieReader.h"
#include "Platform/Media/MovieWriter.h"

#include <system_error>

namespace obrisk::VideoExport {

namespace {

QImage pictureOf(const PixelFrame& frame) {
    // Blue-first 32-bit pixels with an ignored fourth byte are the toolkit's RGB32.
    QImage view(frame.pixels.data(), frame.width, frame.height, static_cast<qsizetype>(frame.bytesPerRow),
                QImage::Format_RGB32);
    return view.copy();
}

void removeQuietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

} // namespace

std::optional<QImage> poster(const CaptureProject& project, std::optional<double> at) {
    double wanted = at.value_or(project.trimStart);
    MovieReader movie(project.folder / "raw.mov");
    std::optional<QImage> found;
    while (auto frame = movie.next()) {
        if (found && frame->time > wanted + 0.1) {
            break;
        }
        found = pictureOf(frame->picture);
        if (frame->time >= wanted) {
            break;
        }
    }
    if (found && (found->width() > project.visibleWidth || found->height() > project.visibleHeight) &&
        project.visibleWidth > 0 && project.visibleHeight > 0) {
        *found = found->copy(0, 0, static_cast<int>(project.visibleWidth),
                             static_cast<int>(project.visibleHeight));
    }
    return found;
}

void exportClip(const CaptureProject& project, const std::filesystem::path& destination) {
    std::filesystem::path raw = project.folder / "raw.mov";
    MovieInfo info;
    try {
        info = MovieInfo::read(raw);
    } catch (const std::exception& error) {
        throw Failure::exporter(error.what());
    }
    if (!info.video) {
        throw Failure::noVideo();
    }
    FrameStyle style = project.style;
    // Store sizes are not offered yet: a named one is treated as none.
    style.storeSizeID.reset();
    ShellSize screen{static_cast<double>(project.visibleWidth), static_cast<double>(project.visibleHeight)};
    if (!(screen.width > 0 && screen.height > 0)) {
        screen = {static_cast<double>(info.video->width), static_cast<double>(info.video->height)};
    }
    CanvasLayout layout = CanvasLayout::make(screen, style, project.kind, true);
    std::optional<QImage> sample;
    if (style.backdrop.kind == FrameStyle::Backdrop::Kind::blurredScreen) {
        try {
            sample = poster(project);
        } catch (const std::exception&) {
            // The backdrop stays plain grey.
        }
    }
    FrameComposer composer(
        layout, FrameLayers::draw(layout, style, project.kind, sample ? &*sample : nullptr),
        QSize(static_cast<int>(screen.width), static_cast<int>(screen.height)), project.reframe);

    removeQuietly(destination);
    try {
        bool mpeg4 = destination.extension() == ".mp4";
        MovieWriter movie(destination, {.width = static_cast<int>(layout.canvas.width),
                                        .height = static_cast<int>(layout.canvas.height),
                                        .container = mpeg4 ? MovieWriter::Container::mpeg4
                                                           : MovieWriter::Container::quickTime});
        MovieReader frames(raw);
        bool wrote = false;
        while (auto frame = frames.next()) {
            if (frame->time < project.trimStart) {
                continue;
            }
            if (frame->time >= project.trimEnd && wrote) {
                break;
            }
            std::vector<FingerState> fingers;
            if (style.showTouches) {
                fingers = project.touches.fingers(frame->time - project.start, linger);
            }
            QImage framed = composer.compose(pictureOf(frame->picture), fingers)
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            auto at =
                std::chrono::microseconds(static_cast<std::int64_t>((frame->time - project.trimStart) * 1e6));
            movie.append(framed.constBits(), static_cast<std::size_t>(framed.bytesPerLine()),
                         std::max(at, {}));
            wrote = true;
        }
        if (!wrote) {
            throw std::runtime_error("The kept range holds no frame.");
        }
        double kept = std::max(0.0, project.trimEnd - project.trimStart);
        movie.finish(std::chrono::microseconds(static_cast<std::int64_t>(kept * 1e6)));
    } catch (const Failure&) {
        removeQuietly(destination);
        throw;
    } catch (const std::exception& error) {
        removeQuietly(destination);
        throw Failure::exporter(error.what());
    }
}

} // namespace obrisk::VideoExport
