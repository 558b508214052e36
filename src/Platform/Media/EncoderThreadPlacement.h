#pragma once

// The HEVC encoder's threads stay on the cores the process may use, at the priority of the thread
// that opened the encoder. Its library binds every thread of its pools (and each frame's thread) to
// all the cores of a memory node, which undoes a `taskset` or any narrower affinity (4.7 cores busy
// under a taskset of four), and lowers each pool worker's priority by ten, so that beside any busy
// program of ordinary priority a clip's encoder got a tenth of each core's share and kept a fifth of
// its frames. This program defines the two calls the library makes for that: a node binding is
// narrowed to the cores the calling thread may already use, and the encoder library's workers keep
// their priority, while every other caller gets the C library's own.
//
//   if (!media::encoderThreadsHeld()) { ...the encoder's threads may leave the process's cores... }
//
// Every executable linking the media layer exports both definitions (see its CMakeLists.txt), so the
// loader binds the encoder library to them; a library preloaded into another program (the benchmark
// holds its ffmpeg peer this way) does the same. Light header.

namespace obrisk::media {

// Whether the definitions above are the ones the encoder library reaches in this process: false in a
// program linked without their export, whose encoder threads go where the library puts them.
bool encoderThreadsHeld();

} // namespace obrisk::media
