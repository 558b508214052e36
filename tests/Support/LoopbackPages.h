#pragma once

// A small HTTP/1.1 server on a loopback port of its own, serving fixed pages to a real browser and
// keeping the request line of every request it was asked, for what a page loaded to be checked
// against what the server saw. Each connection is served on a thread of its own (a browser opens
// some before it has anything to ask) and answered once, then closed.
//
//   LoopbackPages pages({{"/shop", {"text/html", "<title>Shop</title>"}}});
//   pages.url("/shop");                          // "http://127.0.0.1:<port>/shop"
//   pages.asked();                               // {"GET /shop HTTP/1.1", ...}
//
// A path it has no page for is answered 404.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace obrisk::testing {

class LoopbackPages {
public:
    struct Page {
        std::string type; // its Content-Type
        std::string body;
    };

    explicit LoopbackPages(std::map<std::string, Page> pages) : pages_(std::move(pages)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        accepter_ = std::thread([this] { accept(); });
    }

    ~LoopbackPages() {
        stopping_ = true;
        if (accepter_.joinable()) {
            accepter_.join();
        }
        std::vector<std::thread> serving;
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_) {
                ::shutdown(fd, SHUT_RDWR);
            }
            serving.swap(serving_);
        }
        for (auto& thread : serving) {
            thread.join();
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    LoopbackPages(const LoopbackPages&) = delete;
    LoopbackPages& operator=(const LoopbackPages&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The request lines asked so far, in the order they came.
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    void accept() {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            std::lock_guard lock(mutex_);
            open_.insert(fd);
            serving_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string line = request.substr(0, request.find("\r\n"));
        if (request.find("\r\n\r\n") != std::string::npos) {
            const std::size_t start = line.find(' ') + 1;
            const std::string target = line.substr(start, line.find(' ', start) - start);
            const auto page = pages_.find(target.substr(0, target.find('?')));
            const std::string body = page == pages_.end() ? "Not here." : page->second.body;
            const std::string answer =
                std::string(page == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                "\r\nContent-Type: " + (page == pages_.end() ? "text/plain" : page->second.type) +
                "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
            {
                std::lock_guard lock(mutex_);
                asked_.push_back(line);
            }
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        std::lock_guard lock(mutex_);
        open_.erase(fd);
        ::close(fd);
    }

    std::map<std::string, Page> pages_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread accepter_;
    mutable std::mutex mutex_;
    std::set<int> open_; // connections being served, shut down at the end
    std::vector<std::thread> serving_;
    std::vector<std::string> asked_;
};

} // namespace obrisk::testing
