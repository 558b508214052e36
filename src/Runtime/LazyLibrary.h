#pragma once

// A shared library mapped at the first call into it instead of at the process's start. Large
// libraries with long dependency chains (FFmpeg's codecs, Tesseract and its image libraries) cost
// tens of milliseconds to map, relocate and initialise; a process that may never record, decode or
// read text should not pay that before it serves.
//
//   LazyLibrary codecs("libavcodec.so.59");
//   auto open = codecs.function<decltype(&avcodec_open2)>("avcodec_open2");   // maps it on first use
//
// The library and its functions are resolved once; later calls are a load of a cached pointer. A
// library or function that cannot be found ends the process with a message naming both: the same
// outcome as a missing library at start, only later. Declare the objects `constinit`: they are then
// ready before any static initialiser could call through them.

#include <atomic>
#include <mutex>

namespace obrisk {

class LazyLibrary {
public:
    // `soname` is the name the dynamic loader searches for, as a link would have recorded it.
    explicit constexpr LazyLibrary(const char* soname) noexcept : soname_(soname) { }
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    const char* soname() const noexcept { return soname_; }
    // Maps the library now (and its dependencies); whether it could be.
    bool load() noexcept;
    // Whether it has been mapped.
    bool isLoaded() const noexcept { return handle_.load(std::memory_order_acquire) != nullptr; }
    // The address of `name` in the library, mapping it first; never null (see above).
    void* symbol(const char* name) noexcept;

    template <class Function>
    Function function(const char* name) noexcept {
        return reinterpret_cast<Function>(symbol(name));
    }

    // The pages of code and constants that the libraries mapped lazily so far (with the libraries
    // they brought in) made resident leave this process's memory; the libraries stay mapped, and a
    // later call finds its pages in the kernel's cache of the files again. For after a burst of use
    // (a recording's end): the first recording maps about 20 MB of them, most never used again.
    static void giveBackPages() noexcept;

private:
    const char* soname_;
    std::once_flag once_;
    std::atomic<void*> handle_{nullptr};
    // Why the library could not be mapped, kept for every thread that asks later. Plain storage, so
    // that a library object is made before any code runs and never torn down.
    char failure_[256] = {};
};

} // namespace obrisk

// Defines the C function `name`, declared by the library's header with the same `result` and
// `parameters` (the compiler holds the two to each other), as a call through `library` to the
// library's own function, found at the first call. `arguments` names the parameters in order.
#define OBRISK_LAZY_FUNCTION(library, result, name, parameters, arguments)                                   \
    extern "C" result name parameters {                                                                      \
        static const auto real = (library).function<decltype(&::name)>(#name);                               \
        return real arguments;                                                                               \
    }

// The name the dynamic loader knows a library by from its name and major version: "libx.so.5".
#define OBRISK_SONAME(name, major) OBRISK_SONAME_TEXT(name, major)
#define OBRISK_SONAME_TEXT(name, major) #name ".so." #major
