#include "App/Studio/Views/VideoExport.h"

#include "App/Studio/StoreSize.h"
#include "App/Studio/Views/FrameLayers.h"
#include "Platform/Media/MovieInfo.h"
#include "Platform/Media/MovieReader.h"
#include "Platform/Media/MovieWriter.h"
#include "Platform/Media/PlanarConversion.h"
#include "Runtime/BlockingPool.h"
#include "Runtime/MemoryTuning.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>

namespace obrisk::VideoExport {

namespace videoexport_detail {

// Store videos that must be H.264 must also run at exactly this many frames a second.
constexpr int storeRate = 30;

} // namespace videoexport_detail

namespace {

// The frame's pixels where they lie, read-only: blue-first 32-bit pixels with an ignored fourth byte
// are the toolkit's RGB32.
QImage viewOf(const PixelFrame& frame) {
    return QImage(frame.pixels.data(), frame.width, frame.height, static_cast<qsizetype>(frame.bytesPerRow),
                  QImage::Format_RGB32);
}

QImage pictureOf(const PixelFrame& frame) {
    return viewOf(frame).copy();
}

void removeQuietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// Frames composed side by side on the blocking pool, a few at once, each converted there into the
// encoder's own pictures, and handed to the movie in the order they came. The encoder's best preset
// looks dozens of frames ahead before it encodes one, so it takes in the first second or so of a clip
// without working on it: composed and converted one after the other, those frames kept the cores idle
// for a tenth of a short clip's export.
class ComposedFrames {
public:
    // The framed canvas of one frame, in BGRA pixels of the movie's size.
    using Compose = std::function<QImage()>;

    // At most `ahead` frames are composed or waiting at once.
    ComposedFrames(MovieWriter& movie, int width, int height, std::size_t ahead)
        : movie_(movie), pictures_(std::make_shared<MovieWriter::Pictures>(width, height)),
          ahead_(std::max<std::size_t>(ahead, 1)) { }
    // Frames still being composed are waited for (they read the composer), never handed on.
    ~ComposedFrames() {
        for (Pending& frame : pending_) {
            frame.picture.wait();
        }
    }
    ComposedFrames(const ComposedFrames&) = delete;
    ComposedFrames& operator=(const ComposedFrames&) = delete;

    // Starts composing a frame shown from `at`; while `ahead` are out, the oldest goes to the movie
    // first. A frame that failed to compose throws here or in finish(), as does the movie.
    void add(Compose compose, std::chrono::microseconds at) {
        if (pending_.size() >= ahead_) {
            handOldest();
        }
        auto job = std::make_shared<std::packaged_task<Picture()>>(
            [compose = std::move(compose), pictures = pictures_] {
                const QImage framed = compose();
                auto picture = std::make_shared_for_overwrite<std::uint8_t[]>(pictures->bytes());
                pictures->convert(framed.constBits(), static_cast<std::size_t>(framed.bytesPerLine()),
                                  picture.get());
                return picture;
            });
        pending_.push_back({job->get_future(), at});
        try {
            BlockingPool::shared().start([job] { (*job)(); }, "studio.compose");
        } catch (...) {
            (*job)();
        }
    }

    // Every frame added is in the movie.
    void finish() {
        while (!pending_.empty()) {
            handOldest();
        }
    }

private:
    using Picture = std::shared_ptr<std::uint8_t[]>;
    struct Pending {
        std::future<Picture> picture;
        std::chrono::microseconds at;
    };

    MovieWriter& movie_;
    const std::shared_ptr<MovieWriter::Pictures> pictures_;
    const std::size_t ahead_;
    std::deque<Pending> pending_;

    void handOldest() {
        Pending oldest = std::move(pending_.front());
        pending_.pop_front();
        Picture picture = oldest.picture.get();
        std::uint8_t* bytes = picture.get();
        movie_.appendPicture(bytes, std::move(picture), oldest.at);
    }
};

// A raw frame, shared by the exported frames that show it.
struct ShownFrame {
    double time = 0;
    std::shared_ptr<const PixelFrame> screen;
};

// The raw movie decoded into pixels on the blocking pool, a few frames ahead of the export that takes
// them. The encoder takes in a short clip whole before it starts on it, so until the last frame is in,
// every moment the exporting thread spends on anything but handing pictures over is the export's
// alone: decoding and converting each raw frame there took half of that thread's time, and the whole
// clip's set-up (the device body drawn, the encoder opened) waited for the first frame before it.
class FramesAhead {
public:
    // Starts opening and decoding `raw`; at most `ahead` decoded frames wait to be taken.
    FramesAhead(std::filesystem::path raw, std::size_t ahead)
        : state_(std::make_shared<State>(std::move(raw), std::max<std::size_t>(ahead, 1))) {
        try {
            BlockingPool::shared().start([state = state_] { state->decode(); }, "studio.decode");
        } catch (...) {
            // Without a thread to decode on, frames are decoded as they are taken.
            state_->inPlace = true;
        }
    }
    // The decoding stops and has let go of the movie before this returns.
    ~FramesAhead() {
        std::unique_lock lock(state_->mutex);
        state_->stopping = true;
        state_->changed.notify_all();
        state_->changed.wait(lock, [&] { return state_->done || state_->inPlace; });
        // Frames decoded but never taken go now, while the export still gives memory back.
        state_->frames.clear();
        state_->spare.clear();
    }
    FramesAhead(const FramesAhead&) = delete;
    FramesAhead& operator=(const FramesAhead&) = delete;

    // The next frame; none at the end. Throws what opening or reading the movie threw. Once every
    // frame that shows it has gone, its pixels' memory takes a frame decoded later.
    std::optional<ShownFrame> next() {
        State& state = *state_;
        std::optional<MovieReader::Frame> frame;
        if (state.inPlace) {
            if (!state.reader) {
                state.reader.emplace(state.raw);
            }
            frame = state.reader->next(state.spareRoom());
        } else {
            std::unique_lock lock(state.mutex);
            state.changed.wait(lock, [&] { return !state.frames.empty() || state.done; });
            if (state.frames.empty()) {
                if (state.failure) {
                    std::rethrow_exception(state.failure);
                }
                return std::nullopt;
            }
            frame = std::move(state.frames.front());
            state.frames.pop_front();
            state.changed.notify_all();
        }
        if (!frame) {
            return std::nullopt;
        }
        auto* picture = new PixelFrame(std::move(frame->picture));
        return ShownFrame{frame->time,
                          std::shared_ptr<const PixelFrame>(picture, [state = state_](PixelFrame* gone) {
                              state->giveBack(std::move(gone->pixels));
                              delete gone;
                          })};
    }

private:
    struct State {
        State(std::filesystem::path file, std::size_t most) : raw(std::move(file)), ahead(most) { }

        const std::filesystem::path raw;
        const std::size_t ahead;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<MovieReader::Frame> frames;
        std::exception_ptr failure;
        bool stopping = false;
        bool done = false;
        bool inPlace = false;
        std::optional<MovieReader> reader;
        // The pixels of frames no longer shown, for frames still to be decoded.
        std::vector<std::vector<std::uint8_t>> spare;

        std::vector<std::uint8_t> spareRoom() {
            std::lock_guard lock(mutex);
            if (spare.empty()) {
                return {};
            }
            std::vector<std::uint8_t> room = std::move(spare.back());
            spare.pop_back();
            return room;
        }

        void giveBack(std::vector<std::uint8_t> pixels) {
            std::lock_guard lock(mutex);
            if (!stopping && spare.size() < ahead) {
                spare.push_back(std::move(pixels));
            }
        }

        void decode() {
            std::exception_ptr failed;
            try {
                reader.emplace(raw);
                for (;;) {
                    {
                        std::unique_lock lock(mutex);
                        changed.wait(lock, [&] { return stopping || frames.size() < ahead; });
                        if (stopping) {
                            break;
                        }
                    }
                    std::optional<MovieReader::Frame> frame = reader->next(spareRoom());
                    if (!frame) {
                        break;
                    }
                    std::lock_guard lock(mutex);
                    frames.push_back(std::move(*frame));
                    changed.notify_all();
                }
            } catch (...) {
                failed = std::current_exception();
            }
            // The movie is closed here, on the thread that read it, before the export hears the end.
            reader.reset();
            std::lock_guard lock(mutex);
            failure = failed;
            done = true;
            changed.notify_all();
        }
    };
    std::shared_ptr<State> state_;
};

// Raw frames decoded ahead of the export: enough to cover the set-up that runs beside their decoding
// and the wait for a frame that takes longer, each holding a raw picture.
constexpr std::size_t framesDecodedAhead = 4;

// Frames composed at once on `cores` cores: more would only wait for the encoder, each holding a
// picture.
std::size_t framesComposedAtOnce(int cores) {
    return static_cast<std::size_t>(std::clamp(cores, 1, 4));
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
    // Decoding starts at once and runs beside the rest of the set-up.
    FramesAhead frames(raw, framesDecodedAhead);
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
        ComposedFrames composed(movie, static_cast<int>(layout.canvas.width),
                                static_cast<int>(layout.canvas.height),
                                framesComposedAtOnce(media::usableCores()));
        bool wrote = false;
        // A device that sends its picture again while nothing changes (an emulator's stream does,
        // ten times a second) leaves runs of frames alike in the raw movie. Every frame written costs
        // the encoder's slowest preset its full work and holds a canvas-sized picture in its look-ahead,
        // so a frame whose picture and touches are those of the one written before is not written
        // again (it would compose to the same picture): the movie's frames last until the next one,
        // as a screen that draws only what changes records. The store's constant rate needs every
        // frame.
        std::shared_ptr<const PixelFrame> lastScreen;
        std::vector<FingerState> lastFingers;
        auto alike = [](const PixelFrame& one, const PixelFrame& other) {
            return one.width == other.width && one.height == other.height &&
                   one.bytesPerRow == other.bytesPerRow && one.pixels == other.pixels;
        };
        auto append = [&](const ShownFrame& frame, double time) {
            std::vector<FingerState> fingers;
            if (style.showTouches) {
                fingers = project.touches.fingers(time - project.start, linger);
            }
            if (!constantRate && lastScreen &&
                (lastScreen == frame.screen || alike(*lastScreen, *frame.screen)) && fingers == lastFingers) {
                return;
            }
            if (!constantRate) {
                lastScreen = frame.screen;
                lastFingers = fingers;
            }
            auto at = std::chrono::microseconds(static_cast<std::int64_t>((time - project.trimStart) * 1e6));
            composed.add(
                [&composer, screen = frame.screen, fingers = std::move(fingers)] {
                    return composer.compose(viewOf(*screen), fingers)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
                },
                std::max(at, {}));
            wrote = true;
        };
        if (constantRate) {
            // Every frame time of the kept range shows the newest raw frame at or before it (the
            // first kept one before any arrived), so the store gets exactly 30 frames a second.
            auto count = std::max<std::int64_t>(
                1, std::llround((project.trimEnd - project.trimStart) * videoexport_detail::storeRate));
            std::optional<ShownFrame> held;
            std::optional<ShownFrame> ahead;
            for (std::int64_t index = 0; index < count; ++index) {
                double time = project.trimStart + static_cast<double>(index) / videoexport_detail::storeRate;
                for (;;) {
                    if (!ahead) {
                        ahead = frames.next();
                    }
                    if (!ahead || (held && ahead->time > time + 1e-6)) {
                        break;
                    }
                    held = std::move(*ahead);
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
            std::optional<ShownFrame> before;
            while (auto next = frames.next()) {
                ShownFrame frame = std::move(*next);
                if (frame.time < project.trimStart) {
                    before = std::move(frame);
                    continue;
                }
                if (!wrote && before && frame.time > project.trimStart) {
                    append(*before, project.trimStart);
                }
                if (frame.time >= project.trimEnd && wrote) {
                    break;
                }
                append(frame, frame.time);
            }
            if (!wrote && before) {
                append(*before, project.trimStart);
            }
        }
        if (!wrote) {
            throw std::runtime_error("The kept range holds no frame.");
        }
        composed.finish();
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
