// A process with TCP traffic of a known size, for the network helper's tests:
//
//   traffic_peer receive PORT BYTES HOLD   connects to 127.0.0.1:PORT, reads BYTES, says "done",
//                                          keeps the connection as HOLD says, then exits
//   traffic_peer abort PORT                connects, reads a little and exits at once
//   traffic_peer loopback BYTES HOLD       sends BYTES to itself over the loopback interface
//                                          (brought up first when it is down, as in a new network
//                                          namespace), says "done", waits as HOLD says, exits
//
// HOLD is "none" (exit at once) or "input": stay until standard input ends, so that the test ends
// the connection only once the helper has sampled it.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("connect");
    }
    return fd;
}

void receive(int fd, long long bytes) {
    std::vector<char> buffer(65536);
    while (bytes > 0) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            fail("read");
        }
        bytes -= got;
    }
}

void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

void hold(const std::string& how) {
    if (how == "input") {
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) { }
    } else if (how != "none") {
        std::fprintf(stderr, "HOLD is none or input, not %s\n", how.c_str());
        std::exit(2);
    }
}

void loopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && !(request.ifr_flags & IFF_UP)) {
        request.ifr_flags |= IFF_UP;
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
            fail("loopback up");
        }
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "receive" && argc == 5) {
        int fd = connectTo(std::atoi(argv[2]));
        receive(fd, std::atoll(argv[3]));
        say("done");
        hold(argv[4]);
        return 0;
    }
    if (mode == "abort" && argc == 3) {
        int fd = connectTo(std::atoi(argv[2]));
        receive(fd, 1000);
        std::_Exit(0);
    }
    if (mode == "loopback" && argc == 4) {
        loopbackUp();
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            fail("listen");
        }
        const long long bytes = std::atoll(argv[2]);
        std::thread sender([&] {
            int fd = connectTo(ntohs(address.sin_port));
            std::vector<char> block(65536, 'x');
            for (long long left = bytes; left > 0;) {
                ssize_t sent =
                    ::write(fd, block.data(), static_cast<std::size_t>(std::min<long long>(left, 65536)));
                if (sent <= 0) {
                    fail("write");
                }
                left -= sent;
            }
            ::shutdown(fd, SHUT_WR);
        });
        int accepted = ::accept(listener, nullptr, nullptr);
        receive(accepted, bytes);
        sender.join();
        say("done");
        hold(argv[3]);
        return 0;
    }
    std::fprintf(stderr, "usage: traffic_peer receive PORT BYTES HOLD | abort PORT | loopback BYTES HOLD\n");
    return 2;
}
