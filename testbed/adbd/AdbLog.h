#pragma once

// The device's log buffer: the newest lines, as many as a burst or two of an app brings, each
// numbered among every line the device ever logged, so a reader that waited while the buffer let
// old lines go never shifts what it prints next. The logcat and log commands read and write it.

#include "phone/PhoneTypes.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {
class Clock;
}

namespace obrisk::testbed {

class AdbCommandTable;
class AdbProcessTable;

struct AdbLogLine {
    std::chrono::system_clock::time_point at;
    int pid = 0;
    char priority = 'I';
    std::string tag;
    std::string message;
};

class AdbLogBuffer {
public:
    static constexpr std::size_t kept = 10000;

    // Lines are stamped with `clock`'s wall time, the device's own time; the live clock's without one.
    explicit AdbLogBuffer(const Clock* clock) : clock_(clock) { }

    void add(int pid, char priority, std::string tag, std::string message);
    // Lines an app wrote in one moment: one time for them all, less each line's lateness.
    void addAll(int pid, const std::string& tag, const std::vector<PhoneLogLine>& lines);
    // logcat -c: the buffer empties; the lines keep their numbers.
    void clear();
    // The number of the first line a reader prints: the buffer's first, or the first of its newest
    // `tail` lines.
    std::uint64_t first(std::optional<std::size_t> tail) const;
    // The lines from number `next` on, waiting up to a moment for one when `wait`; `next` moves past
    // them (and past lines the buffer let go of).
    std::vector<AdbLogLine> from(std::uint64_t& next, bool wait);

private:
    // The live clock is taken when the first line is stamped, not before: it starts a thread of its
    // own, which must come after the device has blocked its stop signals or it could take them.
    std::chrono::system_clock::time_point now() const;

    const Clock* clock_;
    mutable std::mutex mutex_;
    std::condition_variable logged_;
    std::deque<AdbLogLine> lines_;
    std::uint64_t before_ = 0; // how many lines came before the buffer's first
};

// Each package's user id, as the package manager gives them.
using AdbPackageUIDs = std::function<std::map<std::string, int>()>;

// logcat and log (the shell's own lines); an epoch reader names each line's user by its package.
void adbAddLogCommands(AdbCommandTable& commands, AdbLogBuffer& log, const AdbProcessTable& processes,
                       AdbPackageUIDs uids);

} // namespace obrisk::testbed
