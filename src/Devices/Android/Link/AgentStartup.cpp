#include "Devices/Android/Link/AgentStartup.h"

#include "Devices/Android/Link/AgentTraces.h"

#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/TextRules.h"
#include "Runtime/Cancellation.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace obrisk::AgentStartup {

boost::asio::awaitable<void> removeOrphanedForwards(std::string serial, AdbCommands::Run adb,
                                                    const AdbRoutes& routes) {
    std::string listing;
    try {
        std::vector<std::string> arguments{"forward", "--list"};
        listing = co_await adb(std::move(arguments), adbLimit);
    } catch (...) {
        listing.clear();
    }
    std::set<std::string> serials = routes.tokens(serial);
    serials.insert(serial);
    std::string_view rest = listing;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // "<serial> <local> <remote>", pieces split at spaces.
        std::vector<std::string_view> pieces = spaceFields(line);
        if (pieces.size() != 3 || !serials.contains(std::string(pieces[0])) ||
            !pieces[2].starts_with("localabstract:obrisk_")) {
            continue;
        }
        try {
            std::vector<std::string> arguments{"-s", std::string(pieces[0]), "forward", "--remove",
                                               std::string(pieces[1])};
            co_await adb(std::move(arguments), adbLimit);
        } catch (...) {
            // The next forward still gets its turn.
        }
    }
}

boost::asio::awaitable<void> removeOrphanedTraces(std::string serial, AdbCommands::Run adb, Clock& clock,
                                                  const AdbRoutes& routes, std::stop_token quitting) {
    co_await removeOrphanedForwards(serial, adb, routes);
    std::optional<std::string> failure;
    try {
        co_await AgentTraces::sweep(serial, adb, clock, std::move(quitting));
    } catch (const Cancelled&) {
        failure = std::string(AgentTraces::survivorText);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure && failure->find("not found") == std::string::npos) {
        throw BackendFailure::cleanupUnconfirmed("Stale Android session cleanup could not be confirmed: " +
                                                 *failure);
    }
}

OwnedDescriptor connectLoopback(std::uint16_t port) {
    OwnedDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        throw BackendFailure::unavailable("Could not open a socket.");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw BackendFailure::unavailable("Could not reach the Android agent.");
    }
    int one = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval sendTimeout{std::chrono::duration_cast<std::chrono::seconds>(sendLimit).count(), 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    return socket;
}

} // namespace obrisk::AgentStartup
