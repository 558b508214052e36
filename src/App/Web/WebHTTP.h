#pragma once

// The request heads the browser viewer's server takes: one head read from the front of a
// connection's bytes by the HTTP parser, held to this server's stricter rules (HTTP/1.1 only, an
// absolute path, UTF-8 throughout, each header once) and handed to the gate as plain values. Only
// GET heads are ever useful; no body is read.
//
//   auto parsed = WebHTTP::parse(bytes);
//   if (auto* request = std::get_if<WebHTTP::Request>(&parsed)) ...
//
// Light header: the parser stays in the .cpp.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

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

std::string lowercased(std::string_view text);

} // namespace obrisk::WebHTTP
