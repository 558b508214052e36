/*
 * Builds one curl command line by appending quoted words in a fixed order: method, URL, headers,
 * body. An accept-encoding header, in whatever case, sets a flag that adds --compressed once after
 * the headers.
 */
#include "CurlExport.h"

#include "Runtime/Text.h"

#include <algorithm>

namespace obrisk::CurlExport {

namespace {

bool isAcceptEncoding(std::string_view name) {
    constexpr std::string_view wanted = "accept-encoding";
    // The four-iterator form also compares lengths, so "accept" alone does not match.
    return std::equal(name.begin(), name.end(), wanted.begin(), wanted.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

} // namespace

std::string command(const NetworkRecord& record) {
    std::string out =
        "curl -X " + text::shellQuoted(record.method) + " --url " + text::shellQuoted(record.url);
    bool compressed = false;
    for (const auto& header : record.requestHeaders) {
        out += " -H " + text::shellQuoted(header.name + ": " + header.value);
        compressed = compressed || isAcceptEncoding(header.name);
    }
    if (compressed) {
        out += " --compressed";
    }
    // An empty body adds no option, just like an absent one.
    if (record.requestBody && !record.requestBody->empty()) {
        out += " --data-raw " + text::shellQuoted(*record.requestBody);
    }
    return out;
}

} // namespace obrisk::CurlExport
