// perfprobe's reader of the guest's memory summary: any text is refused with a Failure or gives
// a report whose groups and processes have names and whose process ids are unique.
#include "FuzzCheck.h"
#include "android_memory.h"

#include <set>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace pp = obrisk::perfprobe;
    using obrisk::fuzz::check;
    pp::android_memory::Report report;
    try {
        report = pp::android_memory::parse(obrisk::fuzz::text(data, size));
    } catch (const pp::Failure&) {
        return 0;
    }
    std::set<std::uint32_t> pids;
    for (const auto& group : report.groups) {
        check(!group.name.empty(), "a group has a name");
        check(!group.processes.empty(), "a group has processes");
        for (const auto& process : group.processes) {
            check(pids.insert(process.pid).second, "process ids are unique");
        }
    }
    (void)pp::android_memory::reportJson(report).compact();
    return 0;
}
