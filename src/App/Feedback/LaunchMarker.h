#pragma once

// The mark a running app leaves in its crash-report folder: "<process>-<pid>.running", holding the
// machine's boot and the process's start, made at launch and removed when the app ends by itself.
// A mark whose process no longer runs tells a later launch that the app ended without closing:
// killed outright (SIGKILL, which no handler sees), out of memory, a crash, or the machine went
// down with it.
//
//   LaunchMarker running(CrashReports::folder(Paths::process()), CrashReports::processName());
//   ...                                                   // the app runs; the mark goes with `running`
//   std::size_t ended = LaunchMarker::takeEnded(folder, process);   // at a later launch
//
// takeEnded reads files: run it off the main thread. Nothing here throws. Light header.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace obrisk {

class LaunchMarker {
public:
    static constexpr std::string_view extension = ".running";

    // What tells one run of a process from another that got the same id later.
    struct Identity {
        std::string boot; // the kernel's boot id
        unsigned long long start = 0; // the process's start, in clock ticks after boot
        bool operator==(const Identity&) const = default;
    };

    // Writes this process's mark (mode 0600), making the folder when missing; a mark that cannot be
    // written is logged and the app runs on without it.
    LaunchMarker(const std::filesystem::path& folder, std::string_view process);
    ~LaunchMarker();
    LaunchMarker(const LaunchMarker&) = delete;
    LaunchMarker& operator=(const LaunchMarker&) = delete;

    // Removes the marks of `process` whose runs have ended, and answers how many there were. Marks
    // of runs still going, this process's own among them, stay.
    static std::size_t takeEnded(const std::filesystem::path& folder, std::string_view process);

    // The identity of a running process, nothing when it does not run (or cannot be read).
    static std::optional<Identity> identity(pid_t pid);
    static std::string text(const Identity& identity);

private:
    std::filesystem::path path_;
};

} // namespace obrisk
