#pragma once

// An alternate stack for signal handlers on the calling thread, large enough for the crash
// handler's report (which walks and names the frames the thread ended in), so that a crash on any
// of the process's own threads still gets its report, a stack overflow too. Every thread the
// Runtime starts takes one as it starts, and the crash handler gives one to the thread that
// installs it. Without one, a handler runs on the thread's own stack, which an overflow has used
// up; and the sanitized build gives each thread a stack of its own that is too small for the
// report, so a crash there would end the process before its report is written.
//
//   SignalStack::useOnThisThread();   // at a thread's start: until it ends, handlers run there
//
// The stack goes, and the one the thread had before comes back, when the thread ends. Light header.

#include <cstddef>

namespace obrisk {

class SignalStack {
public:
    // The usable size; a guard page below it stops a handler that would run past it.
    static constexpr std::size_t size = 64 * 1024;

    // Idempotent; does nothing when no memory is left for it (handlers then run where they did).
    static void useOnThisThread() noexcept;
    // The calling thread's alternate stack size, 0 when it has none.
    static std::size_t currentSize() noexcept;
};

} // namespace obrisk
