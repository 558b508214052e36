#include "App/Studio/Views/VideoExport.h"

#include "App/Studio/StoreSize.h"
#include "App/Studio/Views/FrameLayers.h"
#include "Platform/Media/MovieInfo.h"
#include "Platform/Media/MovieReader.h"
#include "Platform/Media/MovieWriter.h"
#include "Runtime/MemoryTuning.h"

#include <cmath>
#include <system_error>

namespace obrisk::VideoExport {

namespace videoexport_detail {

// Store videos that must be H.264 must also run at exactly this many frames a second.
constexpr int storeRate = 30;

} // namespace videoexport_detail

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
    // A few frames decoded for one picture, on a thread whose heap would keep them otherwise.
    GivingBackMemory givingBack;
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

FrameStyle videoStyle(FrameStyle style) {
    const StoreSize* size = StoreSize::find(style.storeSizeID);
    if (size && size->media == StoreSize::Media::screenshot) {
        style.storeSizeID.reset();
    }
    return style;
}

void exportClip(const CaptureProject& project, const std::filesystem::path& destination) {
    // An export frees hundreds of megabytes of frames over its course, much of it on the encoder's
    // own threads, whose heaps keep what is freed at their top unless it goes back as it is freed.
    // It does here: a page fault for each page of a new frame, and the app no larger after the
    // export than before it.
    GivingBackMemory givingBack;
    videoexport_detail::exportClip(project, destination, [](MovieWriter::Codec wanted) {
        return MovieWriter::available(wanted) ? std::optional(wanted) : std::nullopt;
    });
}

void videoexport_detail::exportClip(const CaptureProject& project, const std::filesystem::path& destination,
                                    const EncoderChoice& encoderFor) {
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
    const FrameStyle style = videoStyle(project.style);
    const StoreSize* storeSize = StoreSize::find(style.storeSizeID);
    bool constantRate = storeSize && storeSize->requiresH264At30();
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

    // The store's videos must be H.264; everything else gets the smaller HEVC. An encoder that isn't
    // there is said, never swapped for another codec.
    MovieWriter::Codec wanted = constantRate ? MovieWriter::Codec::h264 : MovieWriter::Codec::hevc;
    std::optional<MovieWriter::Codec> codec = encoderFor(wanted);
    if (!codec) {
        throw Failure::exporter("This computer has no such encoder.");
    }

    removeQuietly(destination);
    try {
        bool mpeg4 = destination.extension() == ".mp4";
        MovieWriter movie(
            destination,
            {.width = static_cast<int>(layout.canvas.width),
             .height = static_cast<int>(layout.canvas.height),
             .container = mpeg4 ? MovieWriter::Container::mpeg4 : MovieWriter::Container::quickTime,
             .codec = *codec,
             .quality = MovieWriter::Quality::highest,
             .constantFrameRate = constantRate ? videoexport_detail::storeRate : 0});
        MovieReader frames(raw);
        bool wrote = false;
        // A device that sends its picture again while nothing changes (an emulator's stream does,
        // ten times a second) leaves runs of frames alike in the raw movie. Every frame written costs
        // the encoder's slowest preset its full work and holds a canvas-sized picture in its look-ahead,
        // so a picture like the one before is not written again: the movie's frames last until the
        // next one, as a screen that draws only what changes records. The store's constant rate needs
        // every frame.
        std::optional<QImage> last;
        auto append = [&](const MovieReader::Frame& frame, double time) {
            std::vector<FingerState> fingers;
            if (style.showTouches) {
                fingers = project.touches.fingers(time - project.start, linger);
            }
            QImage framed = composer.compose(pictureOf(frame.picture), fingers)
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            if (!constantRate && last && framed == *last) {
                return;
            }
            auto at = std::chrono::microseconds(static_cast<std::int64_t>((time - project.trimStart) * 1e6));
            movie.append(framed.constBits(), static_cast<std::size_t>(framed.bytesPerLine()),
                         std::max(at, {}));
            wrote = true;
            if (!constantRate) {
                last = std::move(framed);
            }
        };
        if (constantRate) {
            // Every frame time of the kept range shows the newest raw frame at or before it (the
            // first kept one before any arrived), so the store gets exactly 30 frames a second.
            auto count = std::max<std::int64_t>(
                1, std::llround((project.trimEnd - project.trimStart) * videoexport_detail::storeRate));
            std::optional<MovieReader::Frame> held;
            std::optional<MovieReader::Frame> ahead;
            for (std::int64_t index = 0; index < count; ++index) {
                double time = project.trimStart + static_cast<double>(index) / videoexport_detail::storeRate;
                for (;;) {
                    if (!ahead) {
                        ahead = frames.next();
                    }
                    if (!ahead || (held && ahead->time > time + 1e-6)) {
                        break;
                    }
                    held = std::move(ahead);
                    ahead.reset();
                }
                if (!held) {
                    break;
                }
                append(*held, time);
            }
        } else {
            // The frame on screen at the trim's start opens the export, even when it arrived
            // before it: a clip cut between two frames starts with a picture, not a gap.
            std::optional<MovieReader::Frame> before;
            while (auto frame = frames.next()) {
                if (frame->time < project.trimStart) {
                    before = std::move(frame);
                    continue;
                }
                if (!wrote && before && frame->time > project.trimStart) {
                    append(*before, project.trimStart);
                }
                if (frame->time >= project.trimEnd && wrote) {
                    break;
                }
                append(*frame, frame->time);
            }
            if (!wrote && before) {
                append(*before, project.trimStart);
            }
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

    if (constantRate) {
        // A file that can't be read back is kept for the person to look at; one in another codec would
        // be refused by the store, so it goes.
        std::optional<MovieInfo::Video> written = MovieInfo::read(destination).video;
        if (!written || written->codec != "avc1") {
            removeQuietly(destination);
            throw Failure::exporter("The result wasn't H.264, which the App Store requires.");
        }
    }
}

} // namespace obrisk::VideoExport
