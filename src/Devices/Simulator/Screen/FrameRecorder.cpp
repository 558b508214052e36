/*
 * Records frames to a movie file through a bounded set of reusable pixel buffers and one encoder
 * thread. A producer asks whether there is room, takes a buffer, fills it and appends it with its
 * time; the encoder writes it and puts the buffer back on the free list. One mutex guards the
 * queue, the free list and the counters, and is not held while a frame is encoded. Stopping lets
 * the encoder empty the queue before the movie is finished.
 */
#include "Devices/Simulator/Screen/FrameRecorder.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Platform/Media/MovieWriter.h"
#include "Runtime/Await.h"
#include "Runtime/Offload.h"
#include "Runtime/Worker.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace obrisk {

namespace framerecorder_detail {

// Plain heap memory, so locking has nothing to do and always succeeds. A reused buffer still holds
// the pixels of its earlier frame.
class PoolBuffer final : public SimRecorderBuffer {
public:
    PoolBuffer(std::size_t height, std::size_t bytesPerRow)
        : height_(height), bytesPerRow_(bytesPerRow), pixels_(height * bytesPerRow) { }
    bool lock() override { return true; }
    void unlock() override { }
    std::uint8_t* baseAddress() override { return pixels_.data(); }
    std::size_t height() const override { return height_; }
    std::size_t bytesPerRow() const override { return bytesPerRow_; }

private:
    std::size_t height_;
    std::size_t bytesPerRow_;
    std::vector<std::uint8_t> pixels_;
};

// Ignores case, so "clip.MOV" counts as QuickTime; any other extension, or none, gets the MPEG-4
// container. The unsigned char parameter matters because std::tolower is undefined for negative
// values.
bool isQuickTime(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".mov";
}

} // namespace framerecorder_detail

struct FrameRecorder::State {
    std::filesystem::path file;
    Clock& clock;
    int width;
    int height;
    std::unique_ptr<MovieWriter> movie;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool started = false;
    Clock::TimePoint start{};
    // Covers buffers being filled, queued or encoded. It falls only when a buffer comes back
    // through append() or the encoder, so a producer that discards one uses up its place for good.
    std::size_t handedOut = 0; // buffers outside the free list
    std::vector<std::unique_ptr<SimRecorderBuffer>> free;
    std::deque<std::pair<std::unique_ptr<SimRecorderBuffer>, Clock::TimePoint>> queued;
    std::size_t appended = 0;
    std::size_t dropped = 0;
    std::optional<std::string> failure;
    Worker encoder;

    State(std::filesystem::path file, Clock& clock, int width, int height)
        : file(std::move(file)), clock(clock), width(width), height(height) { }

    // Dropped without stop(): the encoder thread ends and the file is left as far as it got.
    ~State() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (encoder.joinable()) {
            encoder.join();
        }
    }

    // The encoder thread: frames in the order they were appended, until stop() and the queue is empty.
    void encode() {
        for (;;) {
            std::unique_ptr<SimRecorderBuffer> buffer;
            Clock::TimePoint at;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !queued.empty() || stopping; });
                // Stopping alone does not end the loop: with three frames queued at the stop, all
                // three are still handled before the thread returns.
                if (queued.empty()) {
                    return;
                }
                buffer = std::move(queued.front().first);
                at = queued.front().second;
                queued.pop_front();
            }
            // After the first failed write the remaining frames are skipped, but their buffers are
            // still recycled and counted, so the producer does not run out of buffers and the
            // first error is the one reported.
            if (!failure) {
                try {
                    movie->append(buffer->baseAddress(), buffer->bytesPerRow(),
                                  std::chrono::duration_cast<std::chrono::microseconds>(at - start));
                } catch (const std::exception& error) {
                    std::lock_guard lock(mutex);
                    failure = error.what();
                }
            }
            std::lock_guard lock(mutex);
            free.push_back(std::move(buffer));
            --handedOut;
            ++appended;
        }
    }

    // Blocks until the encoder has emptied its queue, then closes the movie. The writer is
    // released whether or not that worked, so a second call fails with the "already stopped"
    // message.
    std::filesystem::path finish() {
        if (!movie) {
            throw ControlError::failed("The recording didn't finish: it was already stopped.");
        }
        // Taken before the join, so the time spent encoding leftover frames does not lengthen the
        // movie. With the timeline started at 10 s and the stop at 15 s, the length passed on is
        // 5,000,000 microseconds; without a started timeline it is zero.
        Clock::TimePoint end = clock.now();
        bool hadStarted = false;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            hadStarted = started;
        }
        changed.notify_all();
        if (encoder.joinable()) {
            encoder.join();
        }
        // No lock is needed from here on for the failure text: the encoder, its other writer, has
        // been joined.
        if (!failure) {
            try {
                movie->finish(hadStarted ? std::chrono::duration_cast<std::chrono::microseconds>(end - start)
                                         : std::chrono::microseconds(0));
            } catch (const std::exception& error) {
                failure = error.what();
            }
        }
        movie.reset();
        if (failure) {
            throw ControlError::failed("The recording didn't finish: " +
                                       (failure->empty() ? std::string("no reason given") : *failure) + ".");
        }
        return file;
    }
};

std::shared_ptr<FrameRecorder> FrameRecorder::make(std::filesystem::path file, int width, int height,
                                                   double rotation, Clock& clock) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::filesystem::remove(file, ignored);
    auto state = std::make_shared<State>(file, clock, width, height);
    try {
        state->movie = std::make_unique<MovieWriter>(
            file, MovieWriter::Settings{.width = width,
                                        .height = height,
                                        .container = framerecorder_detail::isQuickTime(file)
                                                         ? MovieWriter::Container::quickTime
                                                         : MovieWriter::Container::mpeg4,
                                        .rotation = rotation});
    } catch (const std::exception& error) {
        std::string reason = error.what();
        throw ControlError::failed(
            "Recording didn't start: " + (reason.empty() ? "no reason given" : reason) + ".");
    }
    // Started only once the movie exists, because encode() uses it unchecked. The raw pointer
    // keeps the thread from owning the state it runs in; the state's destructor joins the thread
    // before the fields go away.
    state->encoder = Worker("sim.encoder", [raw = state.get()] { raw->encode(); });
    return std::shared_ptr<FrameRecorder>(new FrameRecorder(std::move(state)));
}

FrameRecorder::FrameRecorder(std::shared_ptr<State> state) : state_(std::move(state)) { }

FrameRecorder::~FrameRecorder() = default;

boost::asio::awaitable<std::filesystem::path> FrameRecorder::stop() {
    // Finishing drains the encoder and writes the trailer: blocking work, never on the caller's executor.
    std::function<std::filesystem::path()> finishing = [state = state_] { return state->finish(); };
    co_return co_await offload(std::move(finishing), "sim.rec.finish");
}

bool FrameRecorder::isStopping() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopping;
}

// Asking has a side effect: each refusal for lack of buffers counts as one dropped frame, so ask
// once per frame. Refusals after a stop are not counted.
bool FrameRecorder::isReadyForMoreMediaData() const {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) {
        return false;
    }
    if (state_->handedOut >= poolSize) {
        ++state_->dropped;
        return false;
    }
    return true;
}

std::unique_ptr<SimRecorderBuffer> FrameRecorder::nextBuffer() {
    std::lock_guard lock(state_->mutex);
    if (state_->handedOut >= poolSize) {
        return nullptr;
    }
    ++state_->handedOut;
    if (!state_->free.empty()) {
        auto buffer = std::move(state_->free.back());
        state_->free.pop_back();
        return buffer;
    }
    // Four bytes per pixel without row padding: a width of 1000 gives rows of 4000 bytes. Buffers
    // are created on demand and reused afterwards.
    return std::make_unique<framerecorder_detail::PoolBuffer>(static_cast<std::size_t>(state_->height),
                                                              static_cast<std::size_t>(state_->width) * 4);
}

bool FrameRecorder::hasStarted() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

// Only the first call sets the origin. Call it before the first append(), since the encoder
// subtracts this time from each frame's time to get its position in the movie.
void FrameRecorder::startTimeline(Clock::TimePoint at) {
    std::lock_guard lock(state_->mutex);
    if (!state_->started) {
        state_->started = true;
        state_->start = at;
    }
}

void FrameRecorder::append(std::unique_ptr<SimRecorderBuffer> buffer, Clock::TimePoint at) {
    {
        std::lock_guard lock(state_->mutex);
        // A frame arriving after the stop is discarded, but its buffer is returned and uncounted.
        // A null buffer changes nothing.
        if (state_->stopping || !buffer) {
            if (buffer) {
                state_->free.push_back(std::move(buffer));
                --state_->handedOut;
            }
            return;
        }
        state_->queued.emplace_back(std::move(buffer), at);
    }
    state_->changed.notify_all();
}

const std::filesystem::path& FrameRecorder::file() const noexcept {
    return state_->file;
}

std::size_t FrameRecorder::appendedCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->appended;
}

std::size_t FrameRecorder::droppedCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->dropped;
}

} // namespace obrisk
