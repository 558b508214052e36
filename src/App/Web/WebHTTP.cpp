#include "WebHTTP.h"

#include "DeviceManagement/TextRules.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <optional>
#include <set>

namespace obrisk::WebHTTP {

namespace {

constexpr std::string_view blankLine = "\r\n\r\n";

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (true) {
        const auto at = text.find(separator, from);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(from));
            return pieces;
        }
        pieces.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
}

} // namespace

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return out;
}

Parsed parse(std::span<const std::uint8_t> bytes) {
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto end = data.find(blankLine);
    if (end == std::string_view::npos) {
        if (data.size() <= maxHead) {
            return Incomplete{};
        }
        return Invalid{};
    }
    const std::size_t consumed = end + blankLine.size();
    if (consumed > maxHead) {
        return Invalid{};
    }
    const std::string_view head = data.substr(0, end);
    if (!isValidUtf8(head)) {
        return Invalid{};
    }
    const auto lines = split(head, "\r\n");
    const auto requestLine = split(lines.front(), " ");
    if (requestLine.size() != 3 || requestLine[2] != "HTTP/1.1" || !requestLine[1].starts_with('/')) {
        return Invalid{};
    }
    Request request;
    request.method = std::string(requestLine[0]);
    const auto target = requestLine[1];
    request.path = std::string(target.substr(0, target.find('?')));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return Invalid{};
        }
        auto name = lowercased(line.substr(0, colon));
        if (name.find_first_of(" \t") != std::string::npos || request.headers.contains(name)) {
            return Invalid{};
        }
        request.headers.emplace(
            std::move(name),
            std::string(text::trimUnicode(line.substr(colon + 1), text::UnicodeSpace::horizontal)));
    }
    request.consumed = consumed;
    return request;
}

std::string_view reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 426:
        return "Upgrade Required";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

std::vector<std::uint8_t> response(int status, std::string_view type, std::span<const std::uint8_t> body,
                                   const std::map<std::string, std::string>& extra) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Content-Type: " + std::string(type) + "\r\n";
    head += "Connection: close\r\n";
    // std::map orders names by their bytes, upper case before lower case.
    for (const auto& [name, value] : extra) {
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    std::vector<std::uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace obrisk::WebHTTP
