#include "Runtime/DescriptorReserve.h"

#include <fcntl.h>
#include <unistd.h>

namespace obrisk {

DescriptorReserve::~DescriptorReserve() {
    release();
}

bool DescriptorReserve::fill() {
    while (held_.size() < size) {
        int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) {
            return false;
        }
        held_.push_back(descriptor);
    }
    return true;
}

void DescriptorReserve::release() {
    for (int descriptor : held_) {
        ::close(descriptor);
    }
    held_.clear();
}

} // namespace obrisk
