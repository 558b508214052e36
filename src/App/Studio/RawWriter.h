#pragma once

// The raw movie of a Studio clip: compressed samples written as they arrive, without re-encoding,
// into one QuickTime movie that starts at the first key frame.
//
//   auto writer = std::make_shared<RawWriter>(folder / "raw.mov");
//   writer->append(sample);                       // any thread; returns at once
//   std::optional<std::chrono::microseconds> first = writer->startTime();
//   RawWriter::Counts counts = writer->finish(stoppedAt);   // blocks; throws RawWriter::Failure
//
// Samples before the first key frame are dropped; times of written samples strictly increase (a
// sample not later than the last is moved 1/120 s after it, and the shift stays for those that
// follow); at most 240 samples wait. The movie lasts until the time finish() is given, on the
// samples' own clock: a still screen sends nothing new, and its last picture stays until then. All
// work happens on the writer's own serial queue.

#include "Platform/Media/EncodedSample.h"
#include "Runtime/JSONValue.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace obrisk {

class SerialQueue;

class RawWriter {
public:
    static constexpr std::size_t maxPending = 240;
    static constexpr std::chrono::microseconds step{8333}; // 1/120 s

    struct Counts {
        std::int64_t received = 0;
        std::int64_t written = 0;
        std::int64_t dropped = 0;
        double duration = 0;
        bool operator==(const Counts&) const = default;
        JSONValue toJSON() const;
        static Counts fromJSON(const JSONValue& value);
    };

    class Failure : public std::runtime_error {
    public:
        enum class Kind : std::uint8_t { writer, nothingWritten };
        static Failure writer(const std::string& reason);
        static Failure nothingWritten();
        Kind kind() const noexcept { return kind_; }

    private:
        Failure(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) { }
        Kind kind_;
    };

    // What the writer writes with; a test may give one that refuses to start. Throws with the reason.
    struct MovieSink {
        virtual ~MovieSink() = default;
        virtual void write(const EncodedSample& sample, std::chrono::microseconds at, bool keyFrame) = 0;
        virtual void finish(std::chrono::microseconds end) = 0;
    };
    using SinkMaker =
        std::function<std::unique_ptr<MovieSink>(const std::filesystem::path&, const EncodedFormat&)>;

    explicit RawWriter(std::filesystem::path url, SinkMaker maker = {});
    ~RawWriter();
    RawWriter(const RawWriter&) = delete;
    RawWriter& operator=(const RawWriter&) = delete;

    void append(EncodedSample sample);
    std::optional<std::chrono::microseconds> startTime();
    // `until`: when the recording ended, on the samples' clock; the last sample lasts until then, and
    // at least 1/120 s. `duration` stays the span of the written samples.
    Counts finish(std::optional<std::chrono::microseconds> until = std::nullopt);

    const std::filesystem::path& url() const noexcept { return url_; }

private:
    struct State;
    std::filesystem::path url_;
    std::shared_ptr<State> state_;
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace obrisk
