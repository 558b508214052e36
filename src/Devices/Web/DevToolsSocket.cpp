#include "Devices/Web/DevToolsSocket.h"

#include "Devices/Web/WebText.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <set>

namespace obrisk {

bool DevToolsSocket::isValid(std::string_view name) noexcept {
    if (name.empty() || name.size() > 128) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

std::vector<DevToolsSocket> DevToolsSocket::parse(std::string_view procNetUnix) {
    std::set<std::string> seen;
    std::vector<DevToolsSocket> browsers;
    std::vector<DevToolsSocket> webViews;
    for (const auto line : webText::lines(procNetUnix)) {
        const auto columns = webText::fields(line);
        // Listening (flags 00010000, state 01) sockets of the abstract namespace ("@…").
        if (columns.size() != 8 || columns[3] != "00010000" || columns[5] != "01" ||
            !columns[7].starts_with("@")) {
            continue;
        }
        std::string name(columns[7].substr(1));
        if (name.find(marker) == std::string::npos || !isValid(name) || !seen.insert(name).second) {
            continue;
        }
        DevToolsSocket socket{std::move(name)};
        (socket.isWebView() ? webViews : browsers).push_back(std::move(socket));
    }
    const auto byName = [](const DevToolsSocket& a, const DevToolsSocket& b) { return a.name < b.name; };
    std::sort(browsers.begin(), browsers.end(), byName);
    std::sort(webViews.begin(), webViews.end(), byName);
    browsers.insert(browsers.end(), webViews.begin(), webViews.end());
    return browsers;
}

std::map<long long, std::string> DevToolsSocket::parseProcesses(std::string_view listing) {
    std::map<long long, std::string> out;
    for (const auto line : webText::lines(listing)) {
        const auto columns = webText::fields(line);
        long long pid = 0;
        if (columns.size() >= 2 && webText::readInteger(columns[0], pid)) {
            out.insert_or_assign(pid, std::string(columns[1]));
        }
    }
    return out;
}

std::optional<long long> DevToolsSocket::pid() const {
    if (name.find(pidMarker) == std::string::npos) {
        return std::nullopt;
    }
    const auto pieces = text::nonEmptyPieces(name, '_');
    long long value = 0;
    if (pieces.empty() || !webText::readInteger(pieces.back(), value)) {
        return std::nullopt;
    }
    return value;
}

std::string DevToolsSocket::fallbackBrowser() const {
    if (isWebView()) {
        return "WebView";
    }
    const std::string head = name.substr(0, name.find(marker));
    if (head.empty()) {
        // A socket named by the marker alone says nothing of its browser, and an empty name would
        // leave its pages' browser blank in the page list and the web panel.
        return std::string(genericBrowser);
    }
    return head == "chrome" ? "Chrome" : head;
}

} // namespace obrisk
