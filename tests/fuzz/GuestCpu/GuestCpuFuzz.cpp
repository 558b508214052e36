// perfprobe's reader of the guest's thread samples: any text is refused with a Failure or gives a
// report that keeps the reader's promises (idle within capacity, unique thread ids, trimmed
// names, finite shares, the busiest thread first).
#include "FuzzCheck.h"
#include "android_cpu.h"
#include "guest_text.h"

#include <cmath>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace pp = obrisk::perfprobe;
    using obrisk::fuzz::check;
    pp::android_cpu::Report report;
    try {
        report = pp::android_cpu::parse(obrisk::fuzz::text(data, size));
    } catch (const pp::Failure&) {
        return 0;
    }
    check(report.capacityPercent >= 1 && report.idlePercent <= report.capacityPercent,
          "idle within capacity");
    std::set<std::uint32_t> tids;
    for (std::size_t i = 0; i < report.threads.size(); ++i) {
        const auto& t = report.threads[i];
        check(t.pid >= 1 && t.tid >= 1 && tids.insert(t.tid).second, "thread ids are positive and unique");
        check(!t.name.empty() && pp::guest_text::trim(t.name) == t.name, "names are trimmed and present");
        check(std::isfinite(t.cpuPercent) && t.cpuPercent >= 0, "shares are finite and not negative");
        if (i > 0) {
            const auto& before = report.threads[i - 1];
            check(before.cpuPercent > t.cpuPercent ||
                      (before.cpuPercent == t.cpuPercent && before.tid < t.tid),
                  "threads are sorted by share, then id");
        }
    }
    check(report.threads.size() <= 16, "at most sixteen rows");
    (void)pp::android_cpu::reportJson(report).compact();
    return 0;
}
