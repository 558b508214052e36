#pragma once

// The display row of one captured exchange, made once when the record is stored so that readers
// of the store never derive rows under its lock.

#include <cstdint>
#include <optional>
#include <string>

namespace obrisk {

struct NetworkRow {
    std::string id;
    std::string method;
    // The URL's host, decoded; empty when the URL has none or does not parse.
    std::string host;
    // The percent-encoded path ("/" when empty) and "?query" when the URL has one; the whole URL
    // when it does not parse.
    std::string path;
    std::optional<int> status;
    std::optional<double> durationMs;
    // The response body's size as the runtime reported it.
    std::optional<std::int64_t> size;
    // An error was reported (even an empty one) or the status is 400 or more.
    bool failed = false;
    std::optional<std::string> appID;
    // Lower-cased "method url status": what the list filter searches.
    std::string searchText;

    friend bool operator==(const NetworkRow&, const NetworkRow&) = default;
};

} // namespace obrisk
