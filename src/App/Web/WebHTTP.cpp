#include "WebHTTP.h"

#include "DeviceManagement/TextRules.h"
#include "Runtime/Text.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>

namespace obrisk::WebHTTP {

namespace http = boost::beast::http;

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return out;
}

Parsed parse(std::span<const std::uint8_t> bytes) {
    http::request_parser<http::empty_body> parser;
    // The parser counts a head that has not ended yet as over its limit once it holds the limit's
    // bytes; one more lets a head of exactly maxHead bytes through, and the check below holds it.
    parser.header_limit(static_cast<std::uint32_t>(maxHead + 1));
    parser.eager(false);
    boost::system::error_code error;
    const std::size_t consumed = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    if (error == http::error::need_more) {
        return bytes.size() <= maxHead ? Parsed(Incomplete{}) : Parsed(Invalid{});
    }
    if (error || !parser.is_header_done() || consumed > maxHead) {
        return Invalid{};
    }
    const auto& head = parser.get();
    const std::string_view headText(reinterpret_cast<const char*>(bytes.data()), consumed);
    const std::string_view target = head.target();
    if (head.version() != 11 || !target.starts_with('/') || !isValidUtf8(headText)) {
        return Invalid{};
    }
    Request request;
    request.method = std::string(head.method_string());
    request.path = std::string(target.substr(0, target.find('?')));
    for (const auto& field : head) {
        auto name = lowercased(field.name_string());
        if (request.headers.contains(name)) {
            return Invalid{};
        }
        request.headers.emplace(
            std::move(name), std::string(text::trimUnicode(field.value(), text::UnicodeSpace::horizontal)));
    }
    request.consumed = consumed;
    return request;
}

} // namespace obrisk::WebHTTP
