/*
 * Derives a record's display row and its cost estimate, both of which NetworkStore::add asks for
 * before it takes its lock.
 */
#include "LowerCase.h"
#include "NetworkRecord.h"

#include <boost/url/parse.hpp>

namespace obrisk {

NetworkRow NetworkRecord::row() const {
    NetworkRow row;
    row.id = id;
    row.method = method;
    if (auto parsed = boost::urls::parse_uri_reference(url)) {
        row.host = parsed->host_address();
        auto path = parsed->encoded_path();
        row.path = path.empty() ? std::string("/") : std::string(path);
        if (parsed->has_query()) {
            row.path += '?';
            row.path += parsed->encoded_query();
        }
    } else {
        row.path = url;
    }
    row.status = status;
    row.durationMs = durationMs;
    row.size = responseBodySize;
    row.failed = error.has_value() || (status && *status >= 400);
    row.appID = appID;
    // Filter words hold no white space, so the spaces here keep a word from matching across two
    // parts.
    std::string search = method + ' ' + url + ' ';
    if (status) {
        search += std::to_string(*status);
    }
    row.searchText = lowerCased(search);
    return row;
}

std::int64_t NetworkRecord::cost() const noexcept {
    auto bytes = [](const std::string& text) { return static_cast<std::int64_t>(text.size()); };
    // A 100-byte URL with no headers and one 1,000-byte body costs 512 + 200 + 1000 = 1712.
    std::int64_t total = 512 + 2 * bytes(url);
    for (const auto* list : {&requestHeaders, &responseHeaders}) {
        for (const auto& header : *list) {
            total += bytes(header.name) + bytes(header.value);
        }
    }
    for (const auto* body : {&requestBody, &responseBody}) {
        if (*body) {
            total += bytes(**body);
        }
    }
    return total;
}

} // namespace obrisk
