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
// library that is not installed fails only the work that needs it: a call into it throws
// LibraryUnavailable naming the library, and the process goes on serving everything else. Declare
// the objects `constinit`: they are then ready before any static initialiser could call through them.
//
// OBRISK_DEVICES_LIBRARIES="libx.so.5=/opt/x/lib/libx.so.5:..." loads a library named there from
// that file instead: one installed outside the loader's search path, or a path that does not exist
// to try the app without it.

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace obrisk {

// A library, or a function in it, that cannot be used here; the text names the library.
struct LibraryUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class LazyLibrary {
public:
    // `soname` is the name the dynamic loader searches for, as a link would have recorded it;
    // `product`, when given, is what a person knows the library as ("FFmpeg").
    explicit constexpr LazyLibrary(const char* soname, const char* product = nullptr) noexcept
        : soname_(soname), product_(product) { }
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    const char* soname() const noexcept { return soname_; }
    // Maps the library now (and its dependencies); whether it could be.
    bool load() noexcept;
    // Whether it has been mapped.
    bool isLoaded() const noexcept { return handle_.load(std::memory_order_acquire) != nullptr; }
    // Why the library cannot be used, naming it ("FFmpeg (libavcodec.so.59) cannot be loaded: ...");
    // empty once it is mapped. Maps it first.
    std::string unavailable();
    // The address of `name` in the library, mapping it first; never null. Throws LibraryUnavailable
    // when the library cannot be mapped or lacks the function.
    void* symbol(const char* name);

    template <class Function>
    Function function(const char* name) {
        return reinterpret_cast<Function>(symbol(name));
    }

    // The pages of code and constants that the libraries mapped lazily so far (with the libraries
    // they brought in) made resident leave this process's memory; the libraries stay mapped, and a
    // later call finds its pages in the kernel's cache of the files again. For after a burst of use
    // (a recording's end): the first recording maps about 20 MB of them, most never used again.
    static void giveBackPages() noexcept;

    // The file to map for `soname` by `overrides` (OBRISK_DEVICES_LIBRARIES's form): the one named
    // for exactly that name, else the name itself for the loader to search.
    static std::string fileFor(const char* soname, const char* overrides);

private:
    // "FFmpeg (libavcodec.so.59)", or the name alone.
    std::string label() const;

    const char* soname_;
    const char* product_;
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
// A function without a result does nothing while its library is missing: nothing of that library
// can exist to release or set, and the clean-up of work that failed for want of it must not fail
// again. Every other function throws LibraryUnavailable then.
#define OBRISK_LAZY_FUNCTION(library, result, name, parameters, arguments)                                   \
    extern "C" result name parameters {                                                                      \
        using Result = result;                                                                               \
        if constexpr (std::is_void_v<Result>) {                                                              \
            if (!(library).isLoaded() && !(library).load()) {                                                \
                return Result();                                                                             \
            }                                                                                                \
        }                                                                                                    \
        static const auto real = (library).function<decltype(&::name)>(#name);                               \
        return real arguments;                                                                               \
    }

// The name the dynamic loader knows a library by from its name and major version: "libx.so.5".
#define OBRISK_SONAME(name, major) OBRISK_SONAME_TEXT(name, major)
#define OBRISK_SONAME_TEXT(name, major) #name ".so." #major
