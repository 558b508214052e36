#include "Runtime/MemoryTuning.h"

#include <malloc.h>
#include <sys/mman.h>

#include <new>
#include <utility>

namespace obrisk {

void keepLargeBuffers() noexcept {
    constexpr int mebibyte = 1024 * 1024;
    // Setting either turns off the library's own moving thresholds, so both are set.
    ::mallopt(M_MMAP_THRESHOLD, 32 * mebibyte);
    ::mallopt(M_TRIM_THRESHOLD, 64 * mebibyte);
}

void giveBackFreedMemory() noexcept {
    ::malloc_trim(0);
}

PageBlock::PageBlock(std::size_t bytes) : size_(bytes) {
    if (bytes == 0) {
        return;
    }
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    data_ = static_cast<std::uint8_t*>(pages);
}

PageBlock::~PageBlock() {
    if (data_) {
        ::munmap(data_, size_);
    }
}

PageBlock::PageBlock(PageBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) { }

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
    if (this != &other) {
        if (data_) {
            ::munmap(data_, size_);
        }
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

} // namespace obrisk
