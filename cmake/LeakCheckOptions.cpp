// Linked into every sanitised executable (cmake/Obrisk.cmake): the leak check's options.
//
// The leak check at exit walks every thread's memory. Up to LLVM 16 the sanitizer runtime's hook on
// __tls_get_addr takes a thread-local block that happens to start at one offset in its page for one
// laid out as an old C library laid them out, and reads a range from the words before it that is no
// range at all: now and then, after every test has passed, the check's tracer faults on it at exit
// ("Tracer caught signal 11") and the process fails. Without the hook the check leaves those
// blocks out of its scan; memory reached only from another library's dynamic thread-locals is rare
// here, and the check of everything else stays. LSAN_OPTIONS still decides.

extern "C" const char* __lsan_default_options() { // NOLINT(bugprone-reserved-identifier)
    return "intercept_tls_get_addr=0";
}
