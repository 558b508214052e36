/*
 * Keeps a per-thread mark naming where blocking is forbidden, and aborts a debug build that
 * reaches check() while it is set. Forbidden scopes nest by saving the outer mark and restoring
 * it, so they must end in reverse order on their own thread.
 */
#include "Runtime/BlockingCheck.h"

#include <cstdio>
#include <cstdlib>

// A sanitised build prints where the call came from; elsewhere the symbol is absent.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace obrisk {

namespace {

thread_local const char* blockingForbiddenOn = nullptr;

} // namespace

BlockingCheck::Forbidden::Forbidden(const char* where) noexcept : outer_(blockingForbiddenOn) {
    // Only the pointer is kept, so the text must outlive the scope.
    blockingForbiddenOn = where;
}

BlockingCheck::Forbidden::~Forbidden() {
    blockingForbiddenOn = outer_;
}

const char* BlockingCheck::forbiddenHere() noexcept {
    return blockingForbiddenOn;
}

void BlockingCheck::check([[maybe_unused]] const char* call) noexcept {
#ifndef NDEBUG
    if (const char* where = blockingForbiddenOn) {
        std::fprintf(stderr, "%s would block a thread of %s, where nothing may wait for other work.\n", call,
                     where);
        if (__sanitizer_print_stack_trace) {
            __sanitizer_print_stack_trace();
        }
        std::abort();
    }
#endif
}

} // namespace obrisk
