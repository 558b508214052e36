// The kernel's socket-diagnostics datagrams as netbytes reads them: every message header, error
// answer and attribute is taken from the bytes, nothing is read past the datagram, and the answer
// is the end, an errno or "more to come".
#include "FuzzCheck.h"
#include "socket_diag.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk::netbytes;
    // An exact-size copy, so that a read past the datagram is caught.
    std::vector<char> datagram(data, data + size);
    std::size_t sockets = 0;
    const int answer = readDatagram(datagram, 1, [&](const TcpSocket&) { ++sockets; });
    obrisk::fuzz::check(answer == dumpContinues || (answer >= 0 && answer < 4096),
                        "the answer is the end, an errno or more to come");
    obrisk::fuzz::check(sockets <= size / 16, "no socket without its own bytes");
    return 0;
}
