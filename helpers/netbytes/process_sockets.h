// The user's processes as /proc shows them: which sockets each holds, and which of them live in a
// network namespace of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include <sys/types.h>

namespace obrisk::netbytes {

struct ProcessSockets {
    // Socket inode → the process holding it; of several holders (a socket inherited across a
    // fork), the lowest pid, so that a socket counts once.
    std::unordered_map<std::uint64_t, std::int32_t> sockets;
    // Network namespace (other than ours) → its process with the lowest pid, which its interface
    // counters are put down to.
    std::unordered_map<std::uint64_t, std::int32_t> namespaces;
};

struct InterfaceBytes {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

class ProcessReader {
public:
    // Reads `proc` (a procfs mount) as the processes of `uid`. Throws std::system_error when it
    // cannot be opened.
    explicit ProcessReader(uid_t uid, const std::string& proc = "/proc");
    ~ProcessReader();
    ProcessReader(const ProcessReader&) = delete;
    ProcessReader& operator=(const ProcessReader&) = delete;

    // The network namespace of this process.
    std::optional<std::uint64_t> ownNamespace() const;
    // One pass over the processes; one that goes meanwhile is left out.
    ProcessSockets read() const;
    // The received and sent bytes of every interface of the process's network namespace, summed;
    // nothing when the process is gone.
    std::optional<InterfaceBytes> namespaceBytes(std::int32_t pid) const;
    // The process's command name with control characters replaced, "?" when it is gone.
    std::string name(std::int32_t pid) const;

private:
    std::optional<std::uint64_t> namespaceOf(const char* process) const;

    uid_t uid_;
    int proc_ = -1;
};

} // namespace obrisk::netbytes
