#include "AdbReverses.h"

#include "AdbStream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk::testbed {

AdbReverses::~AdbReverses() {
    std::map<std::string, std::shared_ptr<Reverse>> ending;
    {
        std::lock_guard lock(mutex_);
        ending.swap(reverses_);
    }
    for (auto& [spec, reverse] : ending) {
        end(reverse);
    }
}

void AdbReverses::end(const std::shared_ptr<Reverse>& reverse) {
    ::shutdown(reverse->listenFd, SHUT_RDWR); // wakes the accepter
    if (reverse->accepter.joinable()) {
        reverse->accepter.join();
    }
    ::close(reverse->listenFd);
}

void AdbReverses::serve(AdbStream& stream, std::string request) {
    auto counted = [](const std::string& text) {
        char length[5];
        std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(text.size()));
        return length + text;
    };
    stream.accept();
    auto fail = [&](const std::string& reason) { stream.write("FAIL" + counted(reason)); };
    if (request == "list-forward") {
        std::string listing;
        std::lock_guard lock(mutex_);
        for (const auto& [spec, reverse] : reverses_) {
            listing += "host " + spec + " " + reverse->remote + "\n";
        }
        stream.write(counted(listing));
        return;
    }
    if (request == "killforward-all" || request.starts_with("killforward:")) {
        std::vector<std::shared_ptr<Reverse>> ending;
        {
            std::lock_guard lock(mutex_);
            if (request == "killforward-all") {
                for (auto& [spec, reverse] : reverses_) {
                    ending.push_back(reverse);
                }
                reverses_.clear();
            } else if (auto found = reverses_.find(request.substr(12)); found != reverses_.end()) {
                ending.push_back(found->second);
                reverses_.erase(found);
            }
        }
        if (ending.empty() && request != "killforward-all") {
            fail("listener '" + request.substr(12) + "' not found");
            return;
        }
        for (auto& reverse : ending) {
            end(reverse);
        }
        stream.write("OKAY");
        return;
    }
    if (!request.starts_with("forward:")) {
        fail("unknown reverse request");
        return;
    }
    std::string rule = request.substr(8);
    bool noRebind = rule.starts_with("norebind:");
    if (noRebind) {
        rule = rule.substr(9);
    }
    auto semicolon = rule.find(';');
    std::string local = rule.substr(0, semicolon);
    std::string remote = semicolon == std::string::npos ? "" : rule.substr(semicolon + 1);
    if (!local.starts_with("tcp:") || remote.empty()) {
        fail("cannot bind listener: unsupported socket address '" + local + "'");
        return;
    }
    std::shared_ptr<Reverse> replaced;
    {
        std::lock_guard lock(mutex_);
        if (auto found = reverses_.find(local); found != reverses_.end()) {
            if (noRebind) {
                fail("cannot rebind existing socket");
                return;
            }
            replaced = found->second;
            reverses_.erase(found);
        }
    }
    if (replaced) {
        end(replaced);
    }
    // The device's ports are this machine's loopback ports, but for a named device port, which
    // listens on a loopback port of the system's choice: a device port such as 8989 then never
    // collides with this machine's own service on it, nor with another testbed device's.
    const int devicePort = std::atoi(local.c_str() + 4);
    if (devicePort < 0 || devicePort > 65535) {
        fail("cannot bind listener: bad port '" + local + "'");
        return;
    }
    auto reverse = std::make_shared<Reverse>();
    reverse->remote = remote;
    reverse->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int reuse = 1;
    ::setsockopt(reverse->listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(reverse->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(reverse->listenFd, 16) != 0 ||
        ::getsockname(reverse->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail(std::string("cannot bind listener: ") + std::strerror(errno));
        ::close(reverse->listenFd);
        return;
    }
    reverse->port = ntohs(address.sin_port);
    std::string spec = "tcp:" + std::to_string(devicePort == 0 ? reverse->port : devicePort);
    // Each connection opens a stream to the host's end through the connection that made the rule;
    // once that connection is gone, connections are refused.
    std::weak_ptr<AdbConnection> through = stream.connection();
    reverse->accepter = std::thread([listenFd = reverse->listenFd, remote, through] {
        for (;;) {
            int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return;
            }
            auto connection = through.lock();
            if (!connection) {
                ::close(client);
                continue;
            }
            std::thread([stream = connection->open(remote), client] {
                adbdBridge(*stream, client);
            }).detach();
        }
    });
    {
        std::lock_guard lock(mutex_);
        reverses_[spec] = reverse;
    }
    stream.write(local == "tcp:0" ? "OKAY" + counted(std::to_string(reverse->port)) : std::string("OKAY"));
}

int AdbReverses::hostPortOf(int devicePort) {
    std::lock_guard lock(mutex_);
    const auto found = reverses_.find("tcp:" + std::to_string(devicePort));
    return found == reverses_.end() ? devicePort : found->second->port;
}

std::optional<int> AdbReverses::reversedPort(int devicePort) {
    std::lock_guard lock(mutex_);
    const auto found = reverses_.find("tcp:" + std::to_string(devicePort));
    return found == reverses_.end() ? std::nullopt : std::optional<int>(found->second->port);
}

} // namespace obrisk::testbed
