#pragma once

// A few descriptors held in reserve by an accept loop, and let go for as long as accepting pauses
// because the process ran out. Whatever runs meanwhile gets a little room: a log line, a file the
// app opens, and the checker of a sanitized build, which makes a pipe on each type check it has not
// cached and, without one, takes a sound object for a broken one.
//
//   DescriptorReserve reserve;
//   if (!reserve.fill()) { reserve.release(); ...pause... }   // not even the reserve fits
//   ...accept fails with EMFILE... reserve.release(); ...pause, then fill again...

#include <cstddef>
#include <vector>

namespace obrisk {

class DescriptorReserve {
public:
    static constexpr std::size_t size = 4;

    DescriptorReserve() = default;
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    // True once every place is held again.
    bool fill();
    void release();

private:
    std::vector<int> held_;
};

} // namespace obrisk
