#pragma once

// What the two encoders of BGRA frames share: how many threads a full-size screen's encode may use,
// and the conversion of BGRA pixels into the encoder's YUV 4:2:0 frame on threads of its own.
//
//   int cores = media::usableCores();                       // a `taskset` narrows them
//   media::Converter converter(1170, 2532, cores);          // converter.valid() when it was made
//   int code = converter.convert(pixels, bytesPerRow, frame);   // `frame`: allocated, writable
//
// Internal to the media layer; FFmpeg's types stay opaque here.

#include <cstddef>
#include <cstdint>
#include <string>

struct AVFrame;
struct SwsContext;

namespace obrisk::media {

// The cores this process may run on, not the machine's.
int usableCores();

// Parameters of the HEVC encoder for a real-time screen on `cores` cores: each frame's rows in
// parallel on a pool of that many threads, and up to `framesAtOnce` frames at once too (a frame
// thread per three cores), which keeps up with a full-size screen at the cost of a few frames'
// delay, and of a full set of the encoder's pictures for each frame in flight (about 30 MB at a
// phone's full size). One frame at a time for a live stream.
std::string x265Threads(int cores, int framesAtOnce);

// Converts whole frames of one size; not thread-safe (its own threads work inside one call).
class Converter {
public:
    Converter(int width, int height, int threads);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // False when the converter could not be made (no memory, no such conversion).
    bool valid() const noexcept { return scaler_ != nullptr && source_ != nullptr; }
    // The pixels into `frame` (the encoder's own, writable); a negative FFmpeg code on failure.
    int convert(const std::uint8_t* pixels, std::size_t bytesPerRow, AVFrame* frame);

private:
    int width_;
    int height_;
    SwsContext* scaler_ = nullptr;
    AVFrame* source_ = nullptr;
};

} // namespace obrisk::media
