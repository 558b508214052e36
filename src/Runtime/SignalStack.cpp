#include "Runtime/SignalStack.h"

#include <csignal>

#include <sys/mman.h>
#include <unistd.h>

namespace obrisk {

namespace {

// The calling thread's stack and the one it had before, put back as the thread ends: the sanitized
// build unmaps whatever stack a thread has when it ends, and must find its own there.
struct ThreadSignalStack {
    void* mapping = nullptr;
    std::size_t mapped = 0;
    stack_t previous{};

    ~ThreadSignalStack() {
        if (!mapping) {
            return;
        }
        stack_t restored = previous;
        if ((restored.ss_flags & SS_DISABLE) != 0 || restored.ss_sp == nullptr) {
            restored = stack_t{};
            restored.ss_flags = SS_DISABLE;
        }
        restored.ss_flags &= ~SS_ONSTACK;
        if (::sigaltstack(&restored, nullptr) == 0) {
            ::munmap(mapping, mapped);
        }
    }
};

thread_local ThreadSignalStack threadStack;

} // namespace

void SignalStack::useOnThisThread() noexcept {
    if (threadStack.mapping) {
        return;
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t mapped = size + page;
    void* mapping =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        return;
    }
    // Stacks grow down: the lowest page is the guard.
    ::mprotect(mapping, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = size;
    stack_t previous{};
    if (::sigaltstack(&stack, &previous) != 0) {
        ::munmap(mapping, mapped);
        return;
    }
    threadStack.mapping = mapping;
    threadStack.mapped = mapped;
    threadStack.previous = previous;
}

std::size_t SignalStack::currentSize() noexcept {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0) {
        return 0;
    }
    return current.ss_size;
}

} // namespace obrisk
