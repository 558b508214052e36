#pragma once

// What the two encoders of BGRA frames share: how many threads a screen's encode may use, and the
// conversion of BGRA pixels into the encoder's YUV 4:2:0 frame (in the caller's thread; a
// full-size frame takes about a millisecond).
//
//   int cores = media::usableCores();                          // a `taskset` narrows them
//   int code = media::convertInto(pixels, bytesPerRow, 1170, 2532, frame);   // `frame`: writable
//
// Internal to the media layer; FFmpeg's types stay opaque here.

#include "Platform/Media/PlanarConversion.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct AVFrame;

namespace obrisk::media {

// Parameters of the HEVC encoder for a real-time screen on `cores` cores: each frame's rows in
// parallel on a pool of that many threads, and up to `framesAtOnce` frames at once too (two at most,
// wherever there are two cores), which keeps up with a full-size screen at the cost of a frame's
// delay. One frame at a time for a live stream.
std::string x265Threads(int cores, int framesAtOnce);

// Before an HEVC encoder opens: says once in the log when its threads cannot be kept on the process's
// cores and priority (a program linked without the media layer's export, see encoderThreadsHeld).
void holdEncoderThreads();

// Threads of the H.264 encoder for a real-time screen of `width` × `height` pixels that must keep
// `frameRate` frames a second on `cores` cores: one, in the caller's thread, unless the pixels a
// second need more; then that many slices of each frame side by side, but never more threads than
// half the cores, nor more than four.
int x264Threads(int cores, int width, int height, int frameRate);

// Where the planes of a YUV 4:2:0 picture of one size lie in one block of memory: the luma rows, then
// the two chroma planes, every row starting on a 64-byte boundary, as the converter's vector code and
// the encoder's copy like them.
struct PlanarLayout {
    PlanarLayout(int width, int height);
    int width;
    int height;
    int strides[3];
    std::size_t offsets[3];
    std::size_t bytes;
};

// Points `frame` (holding nothing) at a picture laid out as `layout` at `picture`: the frame refers
// to it without copying, and `release(opaque, picture)` is called once the last reference has gone.
// A negative FFmpeg code when the reference cannot be made (and then release is not called).
int referPlanar(AVFrame* frame, std::uint8_t* picture, const PlanarLayout& layout,
                void (*release)(void*, std::uint8_t*), void* opaque, bool readOnly);

// BGRA pixels into `frame` (the encoder's own, allocated and writable, YUV 4:2:0 of the size given),
// or into a picture laid out as `layout`; a negative FFmpeg code when they don't fit.
int convertInto(const std::uint8_t* pixels, std::size_t bytesPerRow, int width, int height, AVFrame* frame);
int convertInto(const std::uint8_t* pixels, std::size_t bytesPerRow, std::uint8_t* picture,
                const PlanarLayout& layout);

} // namespace obrisk::media
