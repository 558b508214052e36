#pragma once

// Answers every connection on a loopback port with the same bytes, one connection at a time, and
// keeps each open after answering until the client closes it (as a DevTools server does), or ten
// seconds pass. A connection that asks nothing within a second is closed unanswered (a browser
// opens some ahead of need).
//
//   LoopbackAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
//   server.port();

#include "LoopbackListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace obrisk {

class LoopbackAnswerServer {
public:
    explicit LoopbackAnswerServer(std::string answer) : answer_(std::move(answer)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackAnswerServer() {
        stopping_ = true;
        thread_.join();
    }
    LoopbackAnswerServer(const LoopbackAnswerServer&) = delete;
    LoopbackAnswerServer& operator=(const LoopbackAnswerServer&) = delete;

    std::uint16_t port() const { return listener_.port(); }

private:
    static bool readable(int fd, int milliseconds) {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, milliseconds) > 0;
    }

    void serve() {
        while (!stopping_) {
            if (!readable(listener_.fd(), 100)) {
                continue;
            }
            const int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            char request[4096];
            std::string head;
            while (head.find("\r\n\r\n") == std::string::npos && readable(client, 1000)) {
                const ssize_t got = ::recv(client, request, sizeof request, 0);
                if (got <= 0) {
                    break;
                }
                head.append(request, static_cast<std::size_t>(got));
            }
            for (std::size_t sent = 0; head.find("\r\n\r\n") != std::string::npos && sent < answer_.size();) {
                const ssize_t wrote =
                    ::send(client, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
                if (wrote <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(wrote);
            }
            while (readable(client, 10000) && ::recv(client, request, sizeof request, 0) > 0) { }
            ::close(client);
        }
    }

    std::string answer_;
    LoopbackListener listener_{16};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace obrisk
