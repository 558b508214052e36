#pragma once

// A last word from a dying process: when a fatal signal arrives, a minimal crash report (signal,
// time, backtrace) is written into the app's crash-report folder, so that the next launch can tell
// the person and offer to save a report. The frames of this executable are then named (function,
// file and line, inlined calls too) by the symbolizer found on PATH at install (llvm-symbolizer or
// addr2line), run as a child with its output appended to the report.
//
//   CrashHandler::install(CrashReports::folder(Paths::process()), CrashReports::processName());
//
// Reports are named "<process>-<UTC stamp>-<pid>.crash" (mode 0600), which is what
// CrashReports::find looks for. The handler uses async-signal-safe calls only, runs on an
// alternate stack (so a stack overflow is reported too), then lets the signal's default action end
// the process. The alternate stack belongs to the installing thread. Light header: standard library only.

#include <filesystem>
#include <string_view>

namespace obrisk {

class CrashHandler {
public:
    // Handles SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS from now on; creates the
    // folder (mode 0700) when missing. Call once, early, from the main thread; a later call moves
    // the reports to the new folder. Throws std::system_error when the folder cannot be made.
    static void install(const std::filesystem::path& folder, std::string_view processName);
};

} // namespace obrisk
