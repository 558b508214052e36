#pragma once

// How the process keeps freed memory. The app allocates and frees picture buffers of many megabytes
// many times a second (a framed store-size frame is 15 MB) while it exports or shows a clip. By
// default the C library gives such blocks straight back to the kernel, and every new one then costs a
// page fault for each of its pages: most of a frame's time, on a virtual machine above all. Kept in
// the process, a freed block serves the next frame. What such a burst leaves behind is handed back
// once the burst is over (a recording stops), or the process stays as large as it ever was.
//
//   keepLargeBuffers();           // once, at the start of main
//   ...
//   giveBackFreedMemory();        // after the encoder and its pictures have gone
//   { GivingBackMemory scope; encoder.reset(); }   // the same, and for what its threads held
//
//   PageBlock pixels(12 << 20);   // pages of its own, outside the heap; gone with the block
//
// Light header.

#include <cstddef>
#include <cstdint>

namespace obrisk {

// Blocks under 32 MiB come from the heap, and up to 64 MiB of freed memory at its top is kept.
void keepLargeBuffers() noexcept;

// Every whole page of freed heap memory, in every arena, goes back to the kernel. Walks the heap:
// milliseconds for a large one, so it belongs after a burst, never on a frame's path.
void giveBackFreedMemory() noexcept;

// The C library trims the top of a thread's arena only as blocks are freed into it, never on
// request, so what an encoder's own threads allocated would stay in the process after the encoder
// had gone. While a scope lives, memory freed at the top of any arena goes back at once; when the
// last one ends, freed memory is kept again and giveBackFreedMemory() hands back the rest. Scopes on
// several threads at once are fine.
class GivingBackMemory {
public:
    GivingBackMemory() noexcept;
    ~GivingBackMemory();
    GivingBackMemory(const GivingBackMemory&) = delete;
    GivingBackMemory& operator=(const GivingBackMemory&) = delete;
};

// Zeroed pages mapped for one owner and unmapped when it goes, whatever the heap keeps: a buffer
// that a pool hands out again and again faults its pages in once, and its memory leaves the
// process the moment the pool lets it go.
class PageBlock {
public:
    PageBlock() = default;
    // Throws std::bad_alloc when the kernel has no pages to give.
    explicit PageBlock(std::size_t bytes);
    ~PageBlock();
    PageBlock(PageBlock&& other) noexcept;
    PageBlock& operator=(PageBlock&& other) noexcept;
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;

    std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace obrisk
