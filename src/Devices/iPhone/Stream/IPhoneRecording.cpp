#include "IPhoneRecording.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Contract/FrameFeed.h"
#include "Devices/Stream/FeedRecording.h"
#include "Devices/Stream/FrameRecorder.h"
#include "Runtime/UUID.h"

#include <algorithm>
#include <cctype>

#include <sys/stat.h>

namespace obrisk {

namespace fs = std::filesystem;

struct IPhoneRecording::Session {
    std::uint64_t id = 0;
    fs::path target;
    fs::path staging;
    int width = 0;
    int height = 0;
    std::shared_ptr<FrameRecorder> recorder;
    Clock* clock = nullptr;
    // The recorder's subscription to the feed.
    FrameSubscription recording;

    Session(std::uint64_t id, fs::path target, int width, int height, Clock& clock)
        : id(id), target(std::move(target)), width(width), height(height), clock(&clock) {
        std::string extension = this->target.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The target's folders are made when missing, as every recorder does; the staging folder
        // itself is made afresh and only by us: an existing folder of that name is never written into.
        staging = this->target.parent_path() / (".obrisk-recording-" + UUID::random().upperText());
        fs::create_directories(this->target.parent_path());
        if (::mkdir(staging.c_str(), 0700) != 0) {
            throw std::system_error(errno, std::generic_category(), "create " + staging.string());
        }
        try {
            recorder = FrameRecorder::make(staging / (extension == ".mov" ? "capture.mov" : "capture.mp4"),
                                           width, height, 0, clock);
        } catch (...) {
            std::error_code ignored;
            fs::remove_all(staging, ignored);
            throw;
        }
    }

    // Finishes the movie and moves it to the target; the staging folder goes either way.
    boost::asio::awaitable<fs::path> stop() {
        recording.reset();
        std::exception_ptr failure;
        try {
            fs::path staged = co_await recorder->stop();
            fs::rename(staged, target);
        } catch (...) {
            failure = std::current_exception();
        }
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return target;
    }
};

IPhoneRecording::IPhoneRecording(Clock& clock) : clock_(clock) { }

IPhoneRecording::~IPhoneRecording() = default;

void IPhoneRecording::start(const fs::path& target, const std::shared_ptr<FrameFeed>& frames) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        throw ControlError::unavailable(std::string(endedText));
    }
    if (active_ || pending_) {
        throw ControlError::busy(std::string(runningText));
    }
    std::optional<DeviceFrame> shown = frames ? frames->current() : std::nullopt;
    const DecodedFrame* frame = shown ? shown->decoded() : nullptr;
    if (!frame) {
        throw ControlError::unavailable(std::string(noFrameText));
    }
    if (frame->width() < 1 || frame->height() < 1) {
        throw ControlError::failed(std::string(boundsText));
    }
    if (target.empty() || !target.is_absolute() || target.filename().empty()) {
        throw ControlError::failed(std::string(pathText));
    }
    // Nothing there is ever replaced but an empty file: the name the app reserves for a person's
    // movie, which holds nothing to lose and which the finished movie takes the place of.
    struct stat existing { };
    if (::lstat(target.c_str(), &existing) == 0 && !(S_ISREG(existing.st_mode) && existing.st_size == 0)) {
        throw ControlError::failed(std::string(existsText));
    }
    active_ = std::make_shared<Session>(nextID_++, target, frame->width(), frame->height(), clock_);
    active_->recording =
        FeedRecording::follow(*frames, active_->recorder, clock_, FeedRecording::From::shown);
}

std::optional<IPhoneRecording::Pending> IPhoneRecording::takeStop(bool closing) {
    if (closing) {
        closed_ = true;
    }
    if (pending_) {
        return Pending{pending_->id, pending_->done, nullptr};
    }
    if (!active_) {
        return std::nullopt;
    }
    pending_ = Pending{active_->id, OneShot<Outcome>{}, nullptr};
    Pending runner{pending_->id, pending_->done, std::move(active_)};
    return runner;
}

void IPhoneRecording::completed(std::uint64_t id) {
    if (pending_ && pending_->id == id) {
        pending_.reset();
    }
}

boost::asio::awaitable<IPhoneRecording::Outcome> IPhoneRecording::settle(Pending pending) {
    if (pending.session) {
        Outcome outcome;
        try {
            outcome.movie = co_await pending.session->stop();
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        pending.done.settle(outcome);
    }
    Outcome outcome = co_await pending.done.value();
    std::lock_guard lock(mutex_);
    completed(pending.id);
    co_return outcome;
}

boost::asio::awaitable<fs::path> IPhoneRecording::stop() {
    std::optional<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        pending = takeStop(false);
    }
    if (!pending) {
        throw ControlError::notFound(std::string(notRunningText));
    }
    Outcome outcome = co_await settle(std::move(*pending));
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
    co_return *outcome.movie;
}

boost::asio::awaitable<bool> IPhoneRecording::finish() {
    std::optional<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        pending = takeStop(true);
    }
    if (!pending) {
        co_return true;
    }
    Outcome outcome = co_await settle(std::move(*pending));
    co_return !outcome.failure;
}

} // namespace obrisk
