// The connection tests move hundreds of megabytes through short-lived buffers; a small
// quarantine lets the sanitizer reuse freed memory instead of faulting in fresh pages.
// Options set in ASAN_OPTIONS still win.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=32";
}
