#include "Runtime/MemoryTuning.h"

#include <malloc.h>
#include <sys/mman.h>

#include <mutex>
#include <new>
#include <utility>

namespace obrisk {

namespace {

constexpr int mebibyte = 1024 * 1024;
// The free memory a heap keeps at its top while large buffers are kept, and while giving back.
constexpr int keptTop = 64 * mebibyte;
constexpr int givingBackTop = 128 * 1024;

struct Tuning {
    std::mutex mutex;
    bool keepingLarge = false;
    int givingBack = 0;
};

Tuning& tuning() {
    static auto* shared = new Tuning();
    return *shared;
}

// Only a process that keeps large buffers has a threshold to lower; in any other the library's own
// moving one stays, which setting it would turn off.
void setTopLocked(const Tuning& state) {
    if (state.keepingLarge) {
        ::mallopt(M_TRIM_THRESHOLD, state.givingBack > 0 ? givingBackTop : keptTop);
    }
}

} // namespace

void keepLargeBuffers() noexcept {
    Tuning& state = tuning();
    std::lock_guard lock(state.mutex);
    state.keepingLarge = true;
    // Setting either turns off the library's own moving thresholds, so both are set.
    ::mallopt(M_MMAP_THRESHOLD, 32 * mebibyte);
    setTopLocked(state);
}

void giveBackFreedMemory() noexcept {
    ::malloc_trim(0);
}

GivingBackMemory::GivingBackMemory() noexcept {
    Tuning& state = tuning();
    std::lock_guard lock(state.mutex);
    if (state.givingBack++ == 0) {
        setTopLocked(state);
    }
}

GivingBackMemory::~GivingBackMemory() {
    Tuning& state = tuning();
    {
        std::lock_guard lock(state.mutex);
        if (--state.givingBack == 0) {
            setTopLocked(state);
        }
    }
    giveBackFreedMemory();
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
