#include "DeviceManagement/AdbRoutes.h"

namespace obrisk {

AdbRoutes& AdbRoutes::shared() {
    static AdbRoutes* table = new AdbRoutes(); // never destroyed: runs may rewrite during exit
    return *table;
}

std::optional<AdbRoutes::Route> AdbRoutes::route(const std::string& serial) const {
    std::lock_guard lock(mutex_);
    auto found = current_.find(serial);
    if (found == current_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void AdbRoutes::set(Route route, const std::string& serial) {
    std::lock_guard lock(mutex_);
    seen_[serial].insert(route.token);
    current_[serial] = std::move(route);
}

void AdbRoutes::forget(const std::string& serial) {
    std::lock_guard lock(mutex_);
    current_.erase(serial);
    seen_.erase(serial);
}

std::set<std::string> AdbRoutes::tokens(const std::string& serial) const {
    std::lock_guard lock(mutex_);
    std::set<std::string> tokens;
    if (auto found = seen_.find(serial); found != seen_.end()) {
        tokens = found->second;
    }
    tokens.insert(serial);
    return tokens;
}

void AdbRoutes::markConnected(const std::string& token, const std::string& serial) {
    std::lock_guard lock(mutex_);
    connectedByUs_[serial].insert(token);
}

void AdbRoutes::unmarkConnected(const std::string& token, const std::string& serial) {
    std::lock_guard lock(mutex_);
    if (auto found = connectedByUs_.find(serial); found != connectedByUs_.end()) {
        found->second.erase(token);
    }
}

bool AdbRoutes::isConnectedByUs(const std::string& token) const {
    std::lock_guard lock(mutex_);
    for (const auto& [serial, tokens] : connectedByUs_) {
        if (tokens.contains(token)) {
            return true;
        }
    }
    return false;
}

std::set<std::string> AdbRoutes::takeConnected(const std::string& serial) {
    std::lock_guard lock(mutex_);
    auto found = connectedByUs_.find(serial);
    if (found == connectedByUs_.end()) {
        return {};
    }
    std::set<std::string> taken = std::move(found->second);
    connectedByUs_.erase(found);
    return taken;
}

std::vector<std::string> AdbRoutes::rewrite(std::vector<std::string> arguments) const {
    if (arguments.size() < 2 || arguments[0] != "-s") {
        return arguments;
    }
    if (auto current = route(arguments[1]); current && current->token != arguments[1]) {
        arguments[1] = current->token;
    }
    return arguments;
}

bool AdbRoutes::lists(const std::string& serial, const std::vector<std::string_view>& lines,
                      char separator) const {
    std::set<std::string> names = tokens(serial);
    for (std::string_view line : lines) {
        std::size_t begin = line.find_first_not_of(separator);
        if (begin == std::string_view::npos) {
            continue;
        }
        std::size_t end = line.find(separator, begin);
        std::string_view field = line.substr(begin, end == std::string_view::npos ? end : end - begin);
        if (names.contains(std::string(field))) {
            return true;
        }
    }
    return false;
}

} // namespace obrisk
