/*
 * Turns running byte totals into per-process differences by joining two views: the kernel's socket
 * dump, matched by inode to the holders found under /proc, and the interface counters of foreign
 * namespaces. The totals of the latest sample are kept between calls, so successive samples depend
 * on each other.
 */
#include "sampler.h"

#include <map>

namespace obrisk::netbytes {

Sampler::Sampler(uid_t uid, const std::string& proc) : uid_(uid), processes_(uid, proc) {
    // Fail now, not at the first sample, when the kernel gives no TCP diagnostics.
    diag_.tcpSockets([](const TcpSocket&) {});
}

// With {1000, 200} before, {1500, 260} now gives {500, 60}. If either counter fell, as in {1500,
// 150}, both are taken whole, since an unsigned subtraction would wrap to a huge number.
Sampler::Counters Sampler::since(const std::unordered_map<std::uint64_t, Counters>& before, std::uint64_t key,
                                 Counters now) {
    auto found = before.find(key);
    if (found == before.end() || now.in < found->second.in || now.out < found->second.out) {
        return now;
    }
    return {now.in - found->second.in, now.out - found->second.out};
}

std::vector<Row> Sampler::sample() {
    // The processes first: a socket opened after this pass has no holder yet and waits for the
    // next sample, which then counts it from its start.
    const ProcessSockets held = processes_.read();
    std::map<std::int32_t, Counters> byProcess;
    // Built anew each time, so closed sockets drop out. It replaces sockets_ only after the dump
    // returns; if that throws, the earlier totals stay as the base.
    std::unordered_map<std::uint64_t, Counters> sockets;
    sockets.reserve(sockets_.size());
    diag_.tcpSockets([&](const TcpSocket& socket) {
        if (socket.uid != uid_) {
            return;
        }
        auto holder = held.sockets.find(socket.inode);
        if (holder == held.sockets.end()) {
            return;
        }
        const Counters now{socket.bytesReceived, socket.bytesAcked};
        const Counters moved = since(sockets_, socket.cookie, now);
        sockets[socket.cookie] = now;
        Counters& total = byProcess[holder->second];
        total.in += moved.in;
        total.out += moved.out;
    });
    sockets_ = std::move(sockets);

    std::unordered_map<std::uint64_t, Counters> namespaces;
    for (const auto& [space, owner] : held.namespaces) {
        std::optional<InterfaceBytes> bytes = processes_.namespaceBytes(owner);
        if (!bytes) {
            continue;
        }
        const Counters now{bytes->received, bytes->sent};
        const Counters moved = since(namespaces_, space, now);
        namespaces[space] = now;
        // The difference is kept by namespace, so when its lowest pid changes, the new owner is
        // given only the bytes since the last sample.
        Counters& total = byProcess[owner];
        total.in += moved.in;
        total.out += moved.out;
    }
    namespaces_ = std::move(namespaces);

    std::vector<Row> rows;
    rows.reserve(byProcess.size());
    // The map is ordered by pid, and so are the rows.
    for (const auto& [pid, counters] : byProcess) {
        rows.push_back({pid, processes_.name(pid), counters.in, counters.out});
    }
    return rows;
}

// An empty sample still yields the header, which marks where each sample begins.
std::string render(const std::vector<Row>& rows) {
    std::string text = ",bytes_in,bytes_out,\n";
    for (const Row& row : rows) {
        text += row.name;
        text += '.';
        text += std::to_string(row.pid);
        text += ',';
        text += std::to_string(row.bytesIn);
        text += ',';
        text += std::to_string(row.bytesOut);
        text += ",\n";
    }
    return text;
}

} // namespace obrisk::netbytes
