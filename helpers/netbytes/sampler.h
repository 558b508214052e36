// One sample of the user's processes' network bytes: per process, what it received and sent since
// the sample before.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "process_sockets.h"
#include "socket_diag.h"

namespace obrisk::netbytes {

struct Row {
    std::int32_t pid = 0;
    std::string name;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
};

// What is counted: TCP payload received and acknowledged, per socket, put down to the process
// holding the socket; for a process in a network namespace of its own, that namespace's interface
// counters. What is not: UDP and other protocols, what a socket moved between its last sample and
// its close (a connection opened and closed between two samples counts nothing), and other users'
// processes.
class Sampler {
public:
    // Throws std::system_error when this machine gives no socket diagnostics or no /proc.
    explicit Sampler(uid_t uid, const std::string& proc = "/proc");

    // The rows of every process holding a counted socket or owning a namespace, by pid. A socket
    // or namespace seen for the first time counts from its start, so the first sample of a sampler
    // holds totals rather than differences.
    std::vector<Row> sample();

private:
    struct Counters {
        std::uint64_t in = 0;
        std::uint64_t out = 0;
    };
    static Counters since(const std::unordered_map<std::uint64_t, Counters>& before, std::uint64_t key,
                          Counters now);

    uid_t uid_;
    SocketDiag diag_;
    ProcessReader processes_;
    std::unordered_map<std::uint64_t, Counters> sockets_; // by socket cookie
    std::unordered_map<std::uint64_t, Counters> namespaces_; // by namespace inode
};

// The sample as the helper prints it: the header, then "name.pid,in,out," per row.
std::string render(const std::vector<Row>& rows);

} // namespace obrisk::netbytes
