#pragma once

// The HTTP side of the browser viewer's server: one request head read from the front of a
// connection's buffer, and the plain replies. Only GET heads are ever useful; no body is read.
//
//   auto parsed = WebHTTP::parse(buffer);
//   if (auto* request = std::get_if<WebHTTP::Request>(&parsed)) ...
//   auto bytes = WebHTTP::response(404, "text/plain; charset=utf-8", {}, {});
//
// Light header.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace obrisk::WebHTTP {

// A head may take at most this many bytes, its closing blank line included.
inline constexpr std::size_t maxHead = 8192;

struct Request {
    std::string method; // exactly as sent
    std::string path; // the target up to the first '?', not percent-decoded
    std::map<std::string, std::string> headers; // lower-cased name → trimmed value
    std::size_t consumed = 0; // bytes of the head, blank line included
};

struct Incomplete { };
struct Invalid { };
using Parsed = std::variant<Incomplete, Invalid, Request>;

Parsed parse(std::span<const std::uint8_t> bytes);

std::string_view reason(int status);

// Status line, Content-Length, Content-Type, "Connection: close", the extra headers sorted by
// name, a blank line and the body.
std::vector<std::uint8_t> response(int status, std::string_view type, std::span<const std::uint8_t> body,
                                   const std::map<std::string, std::string>& extra);

std::string lowercased(std::string_view text);

} // namespace obrisk::WebHTTP
