/*
 * Owns one hub and up to two web servers that feed it: a loopback server that link() starts on
 * demand and later calls reuse, and a network server that each successful share() replaces. Both
 * are built by makeServer(), so their connections become viewers of the same hub. forwardingPage()
 * relies on link() to have the loopback server running, then wraps a one-shot link from it in a
 * file that the destructor removes.
 */
#include "WebPreview.h"

#include "WebGate.h"
#include "WebViewer.h"

#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "Runtime/Paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

namespace obrisk {

// The pool comes first because the hub takes its executor, and installMonitor is in place before
// start().
WebPreview::WebPreview(MainExecutor& main, std::shared_ptr<WebDeviceDirectory> directory,
                       WindowGrants::Asker asker, WebHub::InstallMonitor installMonitor,
                       const std::filesystem::path& supportFolder)
    : pool_(std::make_unique<ExecutorPool>(2)) {
    hub_ = std::make_shared<WebHub>(
        main, Clock::live(), pool_->executor(), std::move(directory),
        std::make_shared<WindowGrants>(std::move(asker)), std::make_shared<WebNoAgents>(),
        std::make_shared<WebPromptInbox>(WebPromptInbox::defaultFile(supportFolder)));
    hub_->installMonitor = std::move(installMonitor);
    hub_->start();
}

// The order matters: the hub is marked closed before the servers go, and the servers go before the
// pool stops, because ending them runs the viewers' close handlers.
WebPreview::~WebPreview() {
    std::error_code ignored;
    if (forwarding_) {
        std::filesystem::remove(*forwarding_, ignored);
    }
    if (madeFolder_) {
        std::filesystem::remove(*madeFolder_, ignored); // only once it is empty: nothing else is ours
    }
    hub_->closed = true;
    shared_.reset();
    local_.reset();
    pool_->stop();
    // The hub's listeners hold its viewers, and the viewers hold the hub: left to themselves they
    // would go later, on the main loop, after the pool their strands belong to. They go now, while
    // it still exists.
    hub_->listeners.clear();
}

std::unique_ptr<WebServer> WebPreview::makeServer(WebServer::Reach reach) {
    return std::make_unique<WebServer>(
        std::move(reach), WebServer::defaultPages(),
        [hub = std::weak_ptr<WebHub>(hub_)](std::shared_ptr<WebConnection> connection) {
            if (auto live = hub.lock()) {
                WebViewer::attach(std::move(connection), live);
            }
        });
}

std::optional<std::string> WebPreview::link() {
    if (!local_) {
        auto server = makeServer(WebServer::Reach::loopback());
        try {
            // The system picks the port, so it is kept for building every later link. local_ is
            // set only after a successful start.
            localPort_ = server->start();
        } catch (const std::exception&) {
            return std::nullopt;
        }
        local_ = std::move(server);
    }
    return local_->link(localPort_);
}

std::optional<std::filesystem::path> WebPreview::forwardingPage() {
    // Called for its effect: it makes sure local_ and localPort_ are set for the one-shot link
    // below.
    if (!link()) {
        return std::nullopt;
    }
    std::error_code ignored;
    // The earlier page goes before the new one is tried, so a failure further down leaves no page
    // at all.
    if (forwarding_) {
        std::filesystem::remove(*forwarding_, ignored);
        forwarding_.reset();
    }
    std::filesystem::path folder;
    if (auto runtime = Paths::process().runtimeDirectory()) {
        folder = *runtime;
    } else if (madeFolder_) {
        folder = *madeFolder_;
    } else {
        // mkdtemp replaces the six X's in place, so it needs a writable string, which then holds
        // the real name.
        std::string made = (std::filesystem::temp_directory_path() / "obrisk-viewer-XXXXXX").string();
        if (::mkdtemp(made.data()) == nullptr) { // mode 0700
            return std::nullopt;
        }
        folder = made;
        madeFolder_ = folder;
    }
    const std::string url = local_->oneShotLink(localPort_);
    const std::string page =
        "<!doctype html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
        "<meta http-equiv=\"refresh\" content=\"0;url=" +
        url +
        "\">\n"
        "<title>Obrisk Devices</title>\n<a href=\"" +
        url + "\">Open the viewer</a>\n";
    const auto path = folder / ("obrisk-viewer-" + WebGate::makeToken().substr(0, 16) + ".html");
    // O_EXCL fails on a name that already exists, so no existing file is opened or overwritten,
    // and the file is private from the moment it is created.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        return std::nullopt;
    }
    const bool written = ::write(descriptor, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    ::close(descriptor);
    // A short write counts as a failure too, since a truncated page could carry a broken link.
    if (!written) {
        std::filesystem::remove(path, ignored);
        return std::nullopt;
    }
    forwarding_ = path;
    return path;
}

std::optional<std::string> WebPreview::share(const std::string& address) {
    auto server = makeServer(WebServer::Reach::network(address));
    std::uint16_t port = 0;
    try {
        port = server->start();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Replaced only once the new server runs, so a failed start leaves an earlier share going. The
    // assignment ends the old server, and its link dies with its token.
    shared_ = std::move(server);
    return shared_->link(port);
}

void WebPreview::stopSharing() {
    if (shared_) {
        shared_->stop();
        // The server's destructor waits here for open pages to close, up to two seconds before it
        // cuts them off.
        shared_.reset();
    }
}

std::optional<std::string> WebPreview::pickShareAddress(const std::vector<InterfaceAddress>& interfaces) {
    // This machine's names for a wired or wireless network: "en…" and "eth…" (wired), "wl…"
    // (wireless). Loopback, tunnels, bridges and containers are never shared on.
    for (const auto& entry : interfaces) {
        // The list's order decides: with "lo", "wlan0" and "enp3s0" all up, "wlan0" wins.
        const bool lan =
            entry.name.starts_with("en") || entry.name.starts_with("eth") || entry.name.starts_with("wl");
        if (lan && entry.isIPv4 && entry.isUp && !entry.address.empty()) {
            return entry.address;
        }
    }
    return std::nullopt;
}

std::optional<std::string> WebPreview::networkAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::vector<InterfaceAddress> interfaces;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface can be listed without an address, so the null test must come before the
        // family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char host[1025] = {};
        // The numeric form needs no name lookup and is what share() can hand to the server as an
        // IPv4 address.
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                          NI_NUMERICHOST) != 0) {
            continue;
        }
        interfaces.push_back({entry->ifa_name, true, (entry->ifa_flags & IFF_UP) != 0, host});
    }
    ::freeifaddrs(list);
    return pickShareAddress(interfaces);
}

} // namespace obrisk
