#include "Devices/Stream/FrameRecorder.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Stream/MovieRecorders.h"
#include "Platform/Media/MovieWriter.h"
#include "Runtime/Await.h"
#include "Runtime/LazyLibrary.h"
#include "Runtime/MemoryTuning.h"
#include "Runtime/Offload.h"
#include "Runtime/Worker.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace obrisk {

namespace framerecorder_detail {

// The recording's buffers: at most `limit` handed out at once, each back in the free list when its
// frame has been encoded or dropped, and none kept once the recording is over. Their pages are the
// pool's own, not the heap's, so what it lets go leaves the process at once. Each holds a picture
// converted as it is filled.
class Pool {
public:
    Pool(int width, int height, std::size_t limit)
        : width_(static_cast<std::size_t>(width)), height_(static_cast<std::size_t>(height)),
          pictures_(width, height), limit_(limit) { }

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }

    void convert(const std::uint8_t* pixels, std::size_t bytesPerRow, std::uint8_t* picture) {
        pictures_.convert(pixels, bytesPerRow, picture);
    }

    bool full() const {
        std::lock_guard lock(mutex_);
        return out_ >= limit_ || closed_;
    }

    // Nothing when `limit` buffers are out or the pool is closed.
    std::unique_ptr<RecorderBuffer> take(const std::shared_ptr<Pool>& self);

    // Once closed, `pages` is unmapped as it goes, after the lock.
    void giveBack(PageBlock pages) {
        std::lock_guard lock(mutex_);
        --out_;
        if (!closed_ && pages.data()) {
            free_.push_back(std::move(pages));
        }
    }

    // Hands out nothing more; the free buffers go now, those still out as they come back.
    void close() {
        std::vector<PageBlock> gone;
        std::lock_guard lock(mutex_);
        closed_ = true;
        gone.swap(free_);
    }

private:
    std::size_t width_;
    std::size_t height_;
    MovieWriter::Pictures pictures_;
    std::size_t limit_;
    mutable std::mutex mutex_;
    std::vector<PageBlock> free_;
    std::size_t out_ = 0;
    bool closed_ = false;
};

class PoolBuffer final : public RecorderBuffer {
public:
    PoolBuffer(std::shared_ptr<Pool> pool, PageBlock pages)
        : pool_(std::move(pool)), pages_(std::move(pages)) { }
    // A buffer goes back to its pool however its frame ended: encoded, refused after stop(), or
    // dropped by a frame source that could not fill it.
    ~PoolBuffer() override { pool_->giveBack(std::move(pages_)); }
    PoolBuffer(const PoolBuffer&) = delete;
    PoolBuffer& operator=(const PoolBuffer&) = delete;

    std::size_t width() const override { return pool_->width(); }
    std::size_t height() const override { return pool_->height(); }
    bool fill(const std::uint8_t* pixels, std::size_t bytesPerRow) override {
        if (!pixels || bytesPerRow < width() * 4) {
            return false;
        }
        try {
            pool_->convert(pixels, bytesPerRow, pages_.data());
            return true;
        } catch (const MovieWriter::Failure&) {
            return false;
        }
    }
    const std::uint8_t* picture() const { return pages_.data(); }

private:
    std::shared_ptr<Pool> pool_;
    PageBlock pages_;
};

std::unique_ptr<RecorderBuffer> Pool::take(const std::shared_ptr<Pool>& self) {
    PageBlock pages;
    {
        std::lock_guard lock(mutex_);
        if (out_ >= limit_ || closed_) {
            return nullptr;
        }
        ++out_;
        if (!free_.empty()) {
            pages = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!pages.data()) {
        try {
            pages = PageBlock(pictures_.bytes());
        } catch (const std::bad_alloc&) {
            giveBack(PageBlock());
            return nullptr;
        }
    }
    return std::make_unique<PoolBuffer>(self, std::move(pages));
}

// Recordings under way in this process; the encoder's code goes back when the last one ends.
std::atomic<int> underWay{0};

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
    std::unique_ptr<MovieWriter> movie;
    std::shared_ptr<framerecorder_detail::Pool> pool;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool started = false;
    Clock::TimePoint start{};
    std::deque<std::pair<std::unique_ptr<RecorderBuffer>, Clock::TimePoint>> queued;
    std::size_t appended = 0;
    std::size_t dropped = 0;
    std::optional<std::string> failure;
    // Pictures the movie took; the encoder thread's alone until it has ended.
    std::size_t pictures = 0;
    Worker encoder;

    State(std::filesystem::path file, Clock& clock) : file(std::move(file)), clock(clock) {
        ++framerecorder_detail::underWay;
    }
    // Counted among the recordings under way until it lets go.
    bool counted = true;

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
        letGo();
    }

    // The encoder thread: frames in the order they were appended, until stop() and the queue is empty.
    void encode() {
        for (;;) {
            std::unique_ptr<RecorderBuffer> buffer;
            Clock::TimePoint at;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !queued.empty() || stopping; });
                if (queued.empty()) {
                    return;
                }
                buffer = std::move(queued.front().first);
                at = queued.front().second;
                queued.pop_front();
            }
            auto* own = dynamic_cast<framerecorder_detail::PoolBuffer*>(buffer.get());
            if (!failure && own) {
                try {
                    // The movie refers to the picture until the next one comes, and then lets its
                    // buffer go back to the pool.
                    const std::uint8_t* picture = own->picture();
                    movie->appendPicture(picture, std::shared_ptr<RecorderBuffer>(std::move(buffer)),
                                         std::chrono::duration_cast<std::chrono::microseconds>(at - start));
                    ++pictures;
                } catch (const std::exception& error) {
                    std::lock_guard lock(mutex);
                    failure = error.what();
                }
            }
            buffer.reset();
            std::lock_guard lock(mutex);
            ++appended;
        }
    }

    // The encoder's pictures and the recording's buffers are the largest blocks the app holds; once
    // they are gone, what the heap kept of them goes back to the kernel too.
    void letGo() {
        std::shared_ptr<framerecorder_detail::Pool> closing;
        {
            std::lock_guard lock(mutex);
            closing = std::move(pool);
        }
        if (!movie && !closing && !counted) {
            return;
        }
        // The encoder's threads allocated in arenas of their own, which keep their tops otherwise.
        GivingBackMemory givingBack;
        movie.reset();
        if (closing) {
            closing->close();
            closing.reset();
        }
        // The encoder and the libraries it needs left about 20 MB of their code resident, which a
        // next recording finds again in the files' cache.
        if (std::exchange(counted, false) && --framerecorder_detail::underWay == 0) {
            LazyLibrary::giveBackPages();
        }
    }

    std::filesystem::path finish() {
        if (!movie) {
            throw ControlError::failed("The recording didn't finish: it was already stopped.");
        }
        Clock::TimePoint end = clock.now();
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (encoder.joinable()) {
            encoder.join();
        }
        if (pictures == 0 && !failure) {
            // No picture came: a movie without video is no recording, and the file it left is
            // no use to anyone.
            letGo();
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            throw ControlError::failed(std::string(recordingWithoutVideoText));
        }
        if (!failure) {
            try {
                movie->finish(std::chrono::duration_cast<std::chrono::microseconds>(end - start));
            } catch (const std::exception& error) {
                failure = error.what();
            }
        }
        letGo();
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
    auto state = std::make_shared<State>(file, clock);
    try {
        state->pool = std::make_shared<framerecorder_detail::Pool>(width, height, poolSize);
        state->movie = std::make_unique<MovieWriter>(
            file, MovieWriter::Settings{.width = width,
                                        .height = height,
                                        .container = framerecorder_detail::isQuickTime(file)
                                                         ? MovieWriter::Container::quickTime
                                                         : MovieWriter::Container::mpeg4,
                                        .rotation = rotation,
                                        // HEVC costs several times the processor time and memory
                                        // of H.264 at full size, more than a real-time screen has.
                                        .codec = MovieWriter::Codec::h264});
    } catch (const std::exception& error) {
        std::string reason = error.what();
        throw ControlError::failed(
            "Recording didn't start: " + (reason.empty() ? "no reason given" : reason) + ".");
    }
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

bool FrameRecorder::isReadyForMoreMediaData() const {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping || !state_->pool) {
        return false;
    }
    if (state_->pool->full()) {
        ++state_->dropped;
        return false;
    }
    return true;
}

std::unique_ptr<RecorderBuffer> FrameRecorder::nextBuffer() {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping || !state_->pool) {
        return nullptr;
    }
    return state_->pool->take(state_->pool);
}

bool FrameRecorder::hasStarted() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

void FrameRecorder::startTimeline(Clock::TimePoint at) {
    std::lock_guard lock(state_->mutex);
    if (!state_->started) {
        state_->started = true;
        state_->start = at;
    }
}

void FrameRecorder::append(std::unique_ptr<RecorderBuffer> buffer, Clock::TimePoint at) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping || !buffer) {
            return; // the buffer goes back to its pool, after the lock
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
