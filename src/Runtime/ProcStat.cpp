#include "Runtime/ProcStat.h"

#include "Runtime/Text.h"

#include <sys/stat.h>

#include <string>

namespace obrisk {

std::vector<std::string_view> procStatFields(std::string_view stat) {
    std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) {
        return {};
    }
    return text::words(stat.substr(close + 1));
}

bool sharesThisNetwork(std::int32_t pid) {
    // A namespace is one inode of the kernel's namespace file system: the same device and inode
    // are the same network.
    struct stat ours { };
    struct stat theirs { };
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
    return pid > 0 && ::stat("/proc/self/ns/net", &ours) == 0 && ::stat(path.c_str(), &theirs) == 0 &&
           ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
}

} // namespace obrisk
