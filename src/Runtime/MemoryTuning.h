#pragma once

// How the process keeps freed memory. The app allocates and frees picture buffers of many megabytes
// many times a second (a framed store-size frame is 15 MB) while it exports or shows a clip. By
// default the C library gives such blocks straight back to the kernel, and every new one then costs a
// page fault for each of its pages: most of a frame's time, on a virtual machine above all. Kept in
// the process, a freed block serves the next frame.
//
//   keepLargeBuffers();   // once, at the start of main

namespace obrisk {

// Blocks under 32 MiB come from the heap, and up to 64 MiB of freed memory at its top is kept.
void keepLargeBuffers() noexcept;

} // namespace obrisk
