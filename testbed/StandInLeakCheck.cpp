// The stand-ins start and end many times a second while the tests run (each simctl, devicectl or
// launchctl call is one process), and under AddressSanitizer the leak scan at each exit costs as much
// as the start itself. Their memory errors are still caught; leaks are looked for in the app, the
// shipped helpers and the tests, which hold memory far longer. An ASAN_OPTIONS that names
// detect_leaks still decides.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char* __asan_default_options() { // NOLINT(bugprone-reserved-identifier)
    return "detect_leaks=0";
}
#endif
#endif
