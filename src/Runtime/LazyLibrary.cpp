#include "Runtime/LazyLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace obrisk {

namespace {

[[noreturn]] void missing(const char* soname, const char* name, const char* why) {
    // Straight to stderr, which every launcher keeps: the log may be what calls here.
    std::fprintf(stderr, "Cannot use %s from %s: %s\n", name, soname, why);
    std::abort();
}

} // namespace

bool LazyLibrary::load() noexcept {
    std::call_once(once_, [this] {
        // Local, so that nothing else resolves against it by accident; lazy, so that only the
        // functions called are bound.
        void* handle = ::dlopen(soname_, RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = ::dlerror();
            std::snprintf(failure_, sizeof failure_, "%s", error ? error : "the library cannot be loaded");
        }
        handle_.store(handle, std::memory_order_release);
    });
    return isLoaded();
}

void* LazyLibrary::symbol(const char* name) noexcept {
    if (!load()) {
        missing(soname_, name, failure_);
    }
    ::dlerror();
    void* address = ::dlsym(handle_.load(std::memory_order_acquire), name);
    if (address == nullptr) {
        const char* error = ::dlerror();
        missing(soname_, name, error ? error : "no such function");
    }
    return address;
}

} // namespace obrisk
