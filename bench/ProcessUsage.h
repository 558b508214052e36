#pragma once

// What this whole process has used so far, for benchmarks whose work runs on threads they do not own
// (an encoder's, a pool's): its processor time, user and system, and its resident memory; and the
// processor time of the calling thread alone.
//
//   double before = processCPUMillis();
//   ...work...
//   double perFrame = (processCPUMillis() - before) / frames;
//   double now = residentMB();

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

namespace obrisk {

inline double processCPUMillis() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto millis = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return millis(usage.ru_utime) + millis(usage.ru_stime);
}

inline double threadCPUMillis() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

inline double residentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace obrisk
