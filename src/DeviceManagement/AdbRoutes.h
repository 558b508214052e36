#pragma once

// Which debug-bridge transport each Android phone is reached through now. The system names a phone
// by its serial everywhere; a phone on Wi-Fi has another token ("192.168.1.20:5555" or a service
// name), so bridge command lines that begin "-s <serial>" are rewritten to the current token just
// before the child starts. Also remembers every token a phone has had (to recognise it in the
// bridge's lists) and the Wi-Fi links this process connected itself (only those are disconnected).
//
//   AdbRoutes::shared().set({"192.168.1.20:5555", AdbLink::wifi}, "R58N123ABC");
//   AdbRoutes::shared().rewrite({"-s", "R58N123ABC", "shell", "getprop"});   // -s 192.168.1.20:5555 ...
//
// In memory only; every operation takes one short lock and never blocks on anything else.

#include "DeviceManagement/AdbListing.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class AdbRoutes {
public:
    struct Route {
        std::string token;
        AdbLink link = AdbLink::usb;
        bool operator==(const Route&) const = default;
    };

    AdbRoutes() = default;
    AdbRoutes(const AdbRoutes&) = delete;
    AdbRoutes& operator=(const AdbRoutes&) = delete;

    // The process's table.
    static AdbRoutes& shared();

    std::optional<Route> route(const std::string& serial) const;
    // The serial's route from now on; its token joins the tokens seen for the serial.
    void set(Route route, const std::string& serial);
    // Drops the serial's route and seen tokens (not the links connected by us).
    void forget(const std::string& serial);
    // Every token the serial has been routed through, and the serial itself.
    std::set<std::string> tokens(const std::string& serial) const;

    void markConnected(const std::string& token, const std::string& serial);
    void unmarkConnected(const std::string& token, const std::string& serial);
    // Whether any phone has this token among the links connected by us.
    bool isConnectedByUs(const std::string& token) const;
    // Takes the serial's links connected by us out of the table.
    std::set<std::string> takeConnected(const std::string& serial);

    // "-s <serial> ..." with the serial replaced by its route's token; anything else unchanged.
    std::vector<std::string> rewrite(std::vector<std::string> arguments) const;
    // Whether a line's first field (up to `separator`, leading separators skipped) is the serial or
    // one of its tokens.
    bool lists(const std::string& serial, const std::vector<std::string_view>& lines, char separator) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Route> current_;
    std::map<std::string, std::set<std::string>> seen_;
    std::map<std::string, std::set<std::string>> connectedByUs_;
};

} // namespace obrisk
