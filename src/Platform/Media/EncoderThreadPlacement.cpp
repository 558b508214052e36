#include "Platform/Media/EncoderThreadPlacement.h"

#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

struct bitmask;

extern "C" int numa_run_on_node_mask(struct bitmask* nodes);

namespace obrisk::media {

namespace {

// The definition the loader would have bound `name` to without this program's own.
template <class Function>
Function following(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Whether the code at `address` is the HEVC encoder's library.
bool inEncoderLibrary(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname) {
        return false;
    }
    std::string_view file = info.dli_fname;
    file.remove_prefix(file.rfind('/') + 1);
    return file.starts_with("libx265");
}

} // namespace

bool encoderThreadsHeld() {
    static const bool held =
        ::dlsym(RTLD_DEFAULT, "nice") == reinterpret_cast<void*>(&::nice) &&
        ::dlsym(RTLD_DEFAULT, "numa_run_on_node_mask") == reinterpret_cast<void*>(&::numa_run_on_node_mask);
    return held;
}

} // namespace obrisk::media

// A thread bound to the cores of memory nodes runs on those of them it may already use, or on all it
// may use where the nodes hold none of them: the binding keeps the thread near its memory, never off
// the cores the process was given.
extern "C" int numa_run_on_node_mask(struct bitmask* nodes) {
    using Binding = int (*)(struct bitmask*);
    static const Binding bind = obrisk::media::following<Binding>("numa_run_on_node_mask");
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return bind ? bind(nodes) : 0;
    }
    const int result = bind ? bind(nodes) : 0;
    cpu_set_t bound;
    CPU_ZERO(&bound);
    if (::sched_getaffinity(0, sizeof bound, &bound) == 0) {
        CPU_AND(&bound, &bound, &allowed);
    }
    ::sched_setaffinity(0, sizeof allowed, CPU_COUNT(&bound) > 0 ? &bound : &allowed);
    return result;
}

// The encoder library's workers keep the priority of the thread that opened the encoder: lowered, they
// lose nine tenths of every core to a busy program beside them and a recording drops most of its
// frames. Everyone else's call is the C library's.
extern "C" int nice(int increment) noexcept {
    if (increment > 0 && obrisk::media::inEncoderLibrary(__builtin_return_address(0))) {
        errno = 0;
        return ::getpriority(PRIO_PROCESS, 0);
    }
    using Nice = int (*)(int);
    static const Nice libraryNice = obrisk::media::following<Nice>("nice");
    if (!libraryNice) {
        errno = ENOSYS;
        return -1;
    }
    return libraryNice(increment);
}
