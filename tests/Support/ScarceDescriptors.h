#pragma once

// Runs this process nearly out of descriptor numbers for a while: every number is taken but
// `spare`, so the next calls that make descriptors fail with EMFILE. The numbers and the limit
// come back when it goes.

#include "Runtime/Clock.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace obrisk::testing {

class ScarceDescriptors {
public:
    explicit ScarceDescriptors(std::size_t spare) { take(spare); }
    // For a test that reads `clock` while descriptors are scarce. The undefined-behaviour sanitizer
    // checks the object behind each call on a class with virtual functions; its first check of a type
    // reads the object's type record through a pipe, which a process out of descriptors cannot make,
    // so a first check made then reports a sound call as one on the wrong object (and ends the test).
    // Later checks of a type are answered from the sanitizer's own table, so the clock is checked
    // here first, as itself and as the Clock the code under test holds.
    ScarceDescriptors(std::size_t spare, VirtualClock& clock) {
        static_cast<void>(clock.sleeperCount());
        const Clock& held = clock;
        static_cast<void>(held.now());
        take(spare);
    }
    ~ScarceDescriptors() { release(); }
    ScarceDescriptors(const ScarceDescriptors&) = delete;
    ScarceDescriptors& operator=(const ScarceDescriptors&) = delete;

    void release() {
        for (int fd : taken_) {
            ::close(fd);
        }
        taken_.clear();
        ::setrlimit(RLIMIT_NOFILE, &original_);
    }

private:
    void take(std::size_t spare) {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &original_), 0);
        rlimit tight = original_;
        tight.rlim_cur = std::min<rlim_t>(original_.rlim_cur, 1024);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        for (int fd; (fd = ::dup(0)) >= 0;) {
            taken_.push_back(fd);
        }
        for (; spare > 0 && !taken_.empty(); --spare) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }

    rlimit original_{};
    std::vector<int> taken_;
};

} // namespace obrisk::testing
