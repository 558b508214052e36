#include "App/Studio/StudioRecorder.h"

#include "App/Studio/EncoderPipeline.h"
#include "App/Studio/RawWriter.h"
#include "App/Studio/TouchRecorder.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Contract/PacketFeed.h"
#include "Devices/Stream/SurfacePackets.h"
#include "Platform/Media/MovieInfo.h"
#include "Runtime/Offload.h"

#include <system_error>

namespace obrisk {

namespace {

void removeFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

struct Finished {
    RawWriter::Counts counts;
    double leadIn = 0;
};

} // namespace

struct StudioRecorder::Active {
    Request request;
    std::filesystem::path folder;
    std::shared_ptr<RawWriter> writer;
    std::shared_ptr<EncoderPipeline> pipeline;
    // The backend's samples this recording takes.
    PacketSubscription packets;
    std::unique_ptr<TouchRecorder> touches;
    bool usesController = false;
};

StudioRecorder::StudioRecorder(Clock& clock) : clock_(clock) { }

StudioRecorder::~StudioRecorder() {
    if (active_) {
        active_->packets.reset();
    }
}

boost::asio::awaitable<void> StudioRecorder::start(Request request, std::filesystem::path root) {
    if (active_) {
        co_return;
    }
    std::filesystem::path folder = CaptureProject::newFolder(request.name, root, clock_.wallNow());
    auto active = std::make_shared<Active>();
    active->folder = folder;
    active->writer = std::make_shared<RawWriter>(folder / "raw.mov");
    active->pipeline =
        std::make_shared<EncoderPipeline>(active->writer, EncoderPipeline::EncoderMaker{}, clock_);
    active->request = std::move(request);
    const Request& asked = active->request;

    if (asked.screen && asked.packets) {
        std::weak_ptr<EncoderPipeline> pipeline = active->pipeline;
        auto take = [pipeline](const EncodedSample& sample, bool kept) {
            if (auto target = pipeline.lock()) {
                target->take(sample, kept);
            }
        };
        // A device sends nothing while its screen stays the same, so the clip starts from the
        // picture shown now rather than wait for a change; stamped before subscribing, so every
        // live sample comes after it.
        std::optional<DeviceFrame> now = asked.frames ? asked.frames->current() : std::nullopt;
        if (auto shown = now ? SurfacePackets::pixels(*now) : nullptr) {
            active->pipeline->encode(std::move(shown), PacketFeed::hostTime(clock_));
        }
        active->packets =
            asked.packets->subscribe([take](const EncodedSample& sample) { take(sample, true); }, take);
        startTouches(*active);
    } else if (asked.controller) {
        std::exception_ptr failure;
        try {
            // The call's argument copies die with its own statement, never inside the co_await.
            auto starting = asked.controller->startRecording(folder / "raw.mov");
            co_await std::move(starting);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            removeFolder(folder);
            std::rethrow_exception(failure);
        }
        active->usesController = true;
        // A second start may have finished first while this one waited for the controller.
        if (active_) {
            co_return;
        }
    } else {
        removeFolder(folder);
        throw ControlError::unsupported("This device has no video Studio can record.");
    }
    active_ = std::move(active);
    isRecording.set(true);
    startedAt.set(clock_.wallNow());
}

void StudioRecorder::startTouches(Active& active) {
    Clock& clock = clock_;
    std::optional<LocatedScreen> screen = active.request.screen;
    active.touches = std::make_unique<TouchRecorder>(
        [&clock] { return std::chrono::duration<double>(PacketFeed::hostTime(clock)).count(); },
        [screen] { return screen; });
    active.touches->start();
}

boost::asio::awaitable<CaptureProject> StudioRecorder::stop() {
    if (!active_) {
        throw RawWriter::Failure::nothingWritten();
    }
    // The clip lasts until now: a screen that stays the same sends nothing more, and its last
    // picture is part of the clip up to the Stop.
    const std::chrono::microseconds stoppedAt = PacketFeed::hostTime(clock_);
    std::shared_ptr<Active> active = std::move(active_);
    active_.reset();
    isRecording.set(false);
    startedAt.set(std::nullopt);

    // Sources first, then the encoder, then the writer.
    TouchTrack track = active->touches ? active->touches->stop() : TouchTrack{};
    active->packets.reset();
    PictureSize shown = active->request.screen && active->request.screen->videoSize
                            ? active->request.screen->videoSize()
                            : PictureSize{};

    std::exception_ptr failure;
    CaptureProject project;
    try {
        Finished finished;
        if (active->usesController) {
            co_await active->request.controller->stopRecording();
        } else {
            std::function<Finished()> finish = [active, stoppedAt] {
                active->pipeline->finish();
                auto first = active->writer->startTime();
                Finished done;
                done.counts = active->writer->finish(active->pipeline->shownUntil(stoppedAt));
                done.counts.dropped += active->pipeline->droppedFrames();
                auto live = active->pipeline->firstLive();
                if (first && live) {
                    done.leadIn = std::max(0.0, std::chrono::duration<double>(*live - *first).count());
                }
                return done;
            };
            finished = co_await offload(finish);
        }
        std::filesystem::path movie = active->folder / "raw.mov";
        std::function<MovieInfo()> read = [movie] { return MovieInfo::read(movie); };
        MovieInfo info = co_await offload(read);
        PictureSize clip = shown;
        if (!(clip.width > 0)) {
            clip = info.video ? PictureSize{static_cast<double>(info.video->width),
                                            static_cast<double>(info.video->height)}
                              : shown;
        }
        studio::ScreenMetrics metrics;
        if (active->request.metrics) {
            metrics = co_await active->request.metrics(clip.width, clip.height);
        } else {
            metrics =
                studio::ScreenMetrics::guess(active->request.kind, static_cast<std::int64_t>(clip.width),
                                             static_cast<std::int64_t>(clip.height));
        }
        project.id = UUID::random();
        project.name = active->request.name;
        project.folder = active->folder;
        project.kind = active->request.kind;
        project.metrics = metrics;
        project.visibleWidth = static_cast<std::int64_t>(clip.width);
        project.visibleHeight = static_cast<std::int64_t>(clip.height);
        project.start = std::min(info.duration, finished.leadIn);
        project.end = info.duration;
        project.touches = std::move(track);
        project.trimStart = project.start;
        project.trimEnd = project.end;
        project.counts = finished.counts;
        project.save();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        removeFolder(active->folder);
        std::rethrow_exception(failure);
    }
    co_return project;
}

} // namespace obrisk
