#pragma once

// The network list's filter: words that must all occur (case-insensitively) in a row's method, URL
// and status, failed exchanges only, and one app.

#include "NetworkRow.h"

#include <optional>
#include <string>
#include <vector>

namespace obrisk {

struct NetworkFilter {
    std::string query;
    bool failuresOnly = false;
    // Rows without an app never match a filter that names one.
    std::optional<std::string> appID;

    // The matching rows in reverse order: newest first for the store's rows.
    std::vector<NetworkRow> apply(const std::vector<NetworkRow>& rows) const;

    friend bool operator==(const NetworkFilter&, const NetworkFilter&) = default;
};

} // namespace obrisk
