#include "Runtime/MemoryTuning.h"

#include <malloc.h>

namespace obrisk {

void keepLargeBuffers() noexcept {
    constexpr int mebibyte = 1024 * 1024;
    // Setting either turns off the library's own moving thresholds, so both are set.
    ::mallopt(M_MMAP_THRESHOLD, 32 * mebibyte);
    ::mallopt(M_TRIM_THRESHOLD, 64 * mebibyte);
}

} // namespace obrisk
