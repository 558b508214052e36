#include "Runtime/OwnedDescriptor.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace obrisk {

void OwnedDescriptor::reset(int descriptor) noexcept {
    int old = std::exchange(descriptor_, descriptor < 0 ? -1 : descriptor);
    if (old >= 0) {
        // Never retried on EINTR: on Linux the number is released whatever close reports.
        ::close(old);
    }
}

bool OwnedDescriptor::close() noexcept {
    int old = release();
    return old < 0 || ::close(old) == 0;
}

std::pair<OwnedDescriptor, OwnedDescriptor> OwnedDescriptor::pipe(int flags) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | flags) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    return {OwnedDescriptor(ends[0]), OwnedDescriptor(ends[1])};
}

} // namespace obrisk
