/*
 * Writes compressed samples into a movie on a serial queue, which is where the shared state is
 * used once construction is done. append() posts a sample and returns; drain() opens the sink
 * through begin() at the first key frame, then hands waiting samples to write(), which gives them
 * their movie times. The first failure stops all writing and is kept. finish() takes its turn on
 * the same queue, closes the movie or removes the file, and throws any failure on the caller's
 * thread.
 */
#include "App/Studio/RawWriter.h"

#include "App/Studio/StreamSample.h"
#include "Platform/Media/SampleMovieWriter.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/SerialQueue.h"

#include <algorithm>
#include <deque>
#include <system_error>

namespace obrisk {

namespace {

class MovieFileSink final : public RawWriter::MovieSink {
public:
    MovieFileSink(const std::filesystem::path& url, const EncodedFormat& format)
        : movie_(url, format, {.quickTime = true, .fragmentInterval = std::chrono::seconds(2)}) { }
    void write(const EncodedSample& sample, std::chrono::microseconds at, bool keyFrame) override {
        movie_.write(sample, at, keyFrame);
    }
    void finish(std::chrono::microseconds end) override { movie_.finish(end); }

private:
    SampleMovieWriter movie_;
};

} // namespace

JSONValue RawWriter::Counts::toJSON() const {
    return JSONValue(JSONObject{
        {"received", received}, {"written", written}, {"dropped", dropped}, {"duration", duration}});
}

RawWriter::Counts RawWriter::Counts::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    return {reader.integer("received"), reader.integer("written"), reader.integer("dropped"),
            reader.number("duration")};
}

RawWriter::Failure RawWriter::Failure::writer(const std::string& reason) {
    return {Kind::writer, "The recording could not be written: " + reason};
}

RawWriter::Failure RawWriter::Failure::nothingWritten() {
    return {Kind::nothingWritten, "No frames arrived during the recording."};
}

// Held by a shared pointer that each posted block copies, so a block never depends on the
// RawWriter object itself.
struct RawWriter::State {
    std::filesystem::path url;
    SinkMaker maker;
    std::unique_ptr<MovieSink> sink;
    std::optional<std::chrono::microseconds> first;
    // The movie time of the last sample written, relative to `first`.
    std::optional<std::chrono::microseconds> last;
    // Total correction added to the samples' own times so far; it only grows.
    std::chrono::microseconds shift{0};
    Counts counts;
    std::optional<std::string> failure;
    std::deque<EncodedSample> pending;
    bool finished = false;

    // Returns false in two cases that drain() tells apart by `failure`: the front sample was no
    // key frame and has been dropped, so the next can be tried; or the sink would not start, which
    // ends the writing.
    bool begin(const EncodedSample& sample) {
        if (!StreamSample::isKeyFrame(sample)) {
            pending.pop_front();
            ++counts.dropped;
            return false;
        }
        std::error_code ignored;
        std::filesystem::remove(url, ignored);
        try {
            sink = maker(url, *sample.format);
        } catch (const std::exception& error) {
            failure = *error.what() ? error.what() : "It wouldn't start.";
            return false;
        }
        if (!sink) {
            failure = "It wouldn't start.";
            return false;
        }
        first = sample.presentationTime;
        return true;
    }

    void write(const EncodedSample& sample) {
        std::chrono::microseconds at = sample.presentationTime + shift - *first;
        // With first = 1,000,000, last = 50,000 and no shift, a sample at 1,040,000 falls at
        // 40,000. The shift becomes 18,333 and the sample moves to 58,333; a following one at
        // 1,060,000 then lands at 78,333.
        if (last && at <= *last) {
            shift += *last + RawWriter::step - at;
            at = *last + RawWriter::step;
        }
        try {
            sink->write(sample, at, StreamSample::isKeyFrame(sample));
            ++counts.written;
            // Set only after a successful write, so the duration and the movie's end never count a
            // sample that failed.
            last = at;
        } catch (const std::exception& error) {
            ++counts.dropped;
            failure = error.what();
        }
    }

    void drain() {
        while (!pending.empty() && !failure) {
            if (!sink && !begin(pending.front())) {
                if (failure) {
                    return;
                }
                continue;
            }
            EncodedSample sample = std::move(pending.front());
            pending.pop_front();
            write(sample);
        }
    }
};

RawWriter::RawWriter(std::filesystem::path url, SinkMaker maker)
    : url_(std::move(url)), state_(std::make_shared<State>()),
      queue_(std::make_unique<SerialQueue>("studio-writer")) {
    state_->url = url_;
    state_->maker =
        maker ? std::move(maker) : [](const std::filesystem::path& file, const EncodedFormat& format) {
            return std::unique_ptr<MovieSink>(std::make_unique<MovieFileSink>(file, format));
        };
}

RawWriter::~RawWriter() = default;

void RawWriter::append(EncodedSample sample) {
    queue_->post([state = state_, sample = std::move(sample)]() mutable {
        if (state->finished) {
            return;
        }
        // Counted before the failure check: samples arriving after a failure are received but
        // neither written nor dropped, so the counts need not add up.
        ++state->counts.received;
        if (state->failure) {
            return;
        }
        state->pending.push_back(std::move(sample));
        state->drain();
        if (state->pending.size() > maxPending) {
            state->pending.pop_front();
            ++state->counts.dropped;
        }
    });
}

std::optional<std::chrono::microseconds> RawWriter::startTime() {
    std::optional<std::chrono::microseconds> first;
    // Reading on the queue avoids a race with begin(). The result is empty until a key frame has
    // opened the movie.
    queue_->sync([&] { first = state_->first; });
    return first;
}

// Call this once, after the last append(): later samples are ignored, and the sink is given up
// here.
RawWriter::Counts RawWriter::finish(std::optional<std::chrono::microseconds> until) {
    std::optional<Failure> thrown;
    Counts counts;
    queue_->sync([&] {
        State& s = *state_;
        s.finished = true;
        if (!s.failure) {
            s.drain();
        }
        counts = s.counts;
        if (s.first && s.last) {
            // `last` is already relative to the first sample, so it is the span itself; a single
            // written sample gives 0.
            counts.duration = std::chrono::duration<double>(*s.last).count();
        }
        if (s.sink && s.counts.written > 0) {
            std::chrono::microseconds end = *s.last + RawWriter::step;
            if (until) {
                // The stop time is converted just as write() converts sample times. With first =
                // 1,000,000, no shift and last = 500,000, stopping at 3,000,000 ends the movie at
                // 2,000,000; stopping at 1,400,000 would give 400,000, so the minimum of 508,333
                // holds.
                end = std::max(end, *until + s.shift - *s.first);
            }
            try {
                s.sink->finish(end);
                s.sink.reset();
                // A write that failed midway leaves a movie that cannot be trusted to be whole.
                if (s.failure) {
                    thrown = Failure::writer(*s.failure);
                }
                return;
            } catch (const std::exception& error) {
                s.sink.reset();
                // Kept in `thrown` rather than thrown here, so the exception leaves from the
                // caller's side after the queue's block has ended.
                thrown = Failure::writer(*error.what() ? error.what() : "It couldn't finish.");
                return;
            }
        }
        // Nothing was written, so no movie is kept. The sink is released before the file it may
        // have opened is removed.
        s.sink.reset();
        std::error_code ignored;
        std::filesystem::remove(s.url, ignored);
        thrown = s.failure ? Failure::writer(*s.failure) : Failure::nothingWritten();
    });
    if (thrown) {
        throw *thrown;
    }
    return counts;
}

} // namespace obrisk
