/*
 * Moves pictures from a capture session's thread to the sample handler through a single waiting
 * place and a serial queue. The session's callback puts a picture in pending and posts a delivery
 * if the place was empty; the delivery empties it, keeps the picture as latest and calls the
 * handler. Session, latest and onSample are touched on the queue alone, while pending and onEnd
 * have mutexes because other threads reach them too. Handlers go in before start, since pictures
 * and ends that arrive without them go unreported.
 */
#include "Devices/iPhone/Stream/ScreenCaptureStream.h"

#include "DeviceManagement/BackendFailure.h"
#include "Runtime/SerialQueue.h"

#include <algorithm>
#include <mutex>

namespace obrisk {

struct ScreenCaptureStream::State {
    SerialQueue queue{"screen-capture"};
    // Queue only.
    std::unique_ptr<ScreenCaptureSession> session;
    std::shared_ptr<const RasterImage> latest;
    SampleHandler onSample;

    // The picture waiting for its turn on the queue; a newer one replaces it.
    std::mutex pendingMutex;
    std::shared_ptr<const RasterImage> pending;

    // Held while an end is reported, so that once stop has cleared the handler none is running.
    std::mutex endMutex;
    EndHandler onEnd;

    // The session's thread.
    static void arrived(const std::weak_ptr<State>& weak, std::shared_ptr<const RasterImage> picture) {
        auto state = weak.lock();
        if (!state || !picture) {
            return;
        }
        bool post = false;
        {
            std::lock_guard lock(state->pendingMutex);
            // A picture still waiting means a delivery is already posted and will take whatever is
            // here when it runs: A, B and C arriving before it cause one post, and only C is
            // delivered.
            post = !state->pending;
            state->pending = std::move(picture);
        }
        if (post) {
            state->queue.post([weak] {
                if (auto held = weak.lock()) {
                    held->deliver();
                }
            });
        }
    }

    // Queue only.
    void deliver() {
        std::shared_ptr<const RasterImage> picture;
        {
            std::lock_guard lock(pendingMutex);
            picture = std::move(pending);
            pending.reset();
        }
        // A picture that was on its way when the session stopped is not the stream's any more.
        if (!session || !picture) {
            return;
        }
        latest = picture;
        if (onSample) {
            onSample(picture, PixelSize{picture->width, picture->height});
        }
    }

    // Any thread.
    static void ended(const std::weak_ptr<State>& weak) {
        auto state = weak.lock();
        if (!state) {
            return;
        }
        // The handler runs with this lock held, so calling stop from it would deadlock: the queue
        // would wait for endMutex while this thread waits for the queue.
        std::lock_guard lock(state->endMutex);
        if (state->onEnd) {
            state->onEnd(std::string(endedText));
        }
    }

    // Queue only.
    void stopSession() {
        if (session) {
            // Stopping comes first: once it returns no callback can refill pending after it is
            // cleared below.
            session->stop();
        }
        session.reset();
        latest.reset();
        onSample = nullptr;
        {
            std::lock_guard lock(pendingMutex);
            pending.reset();
        }
        std::lock_guard lock(endMutex);
        onEnd = nullptr;
    }
};

ScreenCaptureStream::ScreenCaptureStream() : state_(std::make_shared<State>()) { }

ScreenCaptureStream::~ScreenCaptureStream() {
    stop();
}

void ScreenCaptureStream::setHandlers(SampleHandler onSample, EndHandler onEnd) {
    state_->queue.sync([&] {
        state_->onSample = std::move(onSample);
        std::lock_guard lock(state_->endMutex);
        state_->onEnd = std::move(onEnd);
    });
}

void ScreenCaptureStream::start(ScreenCaptureSource& source, const CaptureDevice& device) {
    state_->queue.sync([&] {
        // Kept local until it has a connected video port, so a throw before then leaves an earlier
        // session running untouched.
        std::unique_ptr<ScreenCaptureSession> session = source.open(device);
        const std::vector<CaptureMedia> ports = session->ports();
        const auto video = std::find(ports.begin(), ports.end(), CaptureMedia::video);
        if (video == ports.end()) {
            throw BackendFailure::unavailable(std::string(noPictureText));
        }
        // The port is named by its position: with ports {audio, video} this connects 1.
        if (!session->connect(static_cast<std::size_t>(video - ports.begin()))) {
            throw BackendFailure::unavailable(std::string(notOpenedText));
        }
        // An earlier session would keep delivering behind the new one's back.
        if (state_->session) {
            state_->session->stop();
        }
        state_->session = std::move(session);
        // State owns the session, so a strong reference in handlers the session holds would form a
        // cycle and keep both alive.
        std::weak_ptr<State> weak = state_;
        const bool running = state_->session->run(
            [weak](std::shared_ptr<const RasterImage> picture) { State::arrived(weak, std::move(picture)); },
            [weak] { State::ended(weak); });
        if (!running) {
            throw BackendFailure::unavailable(std::string(notStartedText));
        }
    });
}

void ScreenCaptureStream::stop() {
    state_->queue.sync([&] { state_->stopSession(); });
}

std::shared_ptr<const RasterImage> ScreenCaptureStream::snapshot() const {
    return state_->queue.sync([&] { return state_->latest; });
}

} // namespace obrisk
