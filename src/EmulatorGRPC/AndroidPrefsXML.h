#pragma once

#include "EmulatorGRPC/WireBytes.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// Reads and edits an app's shared-preferences XML file.
struct AndroidPrefsXML {
    struct Entry {
        std::string key;
        std::string type; // "string", "bool", "int", "long", "float" or "set"
        std::string value;
        bool operator==(const Entry&) const = default;
    };

    // The typed entries in document order; empty for bytes that are not XML.
    static std::vector<Entry> entries(std::span<const std::uint8_t> file);

    // The whole file with key set to value as type ("int", "long", "float", "bool", "boolean"
    // or "string", any case); none for another type or a value that does not fit it. Missing or
    // unreadable file bytes start a fresh document.
    static std::optional<WireBytes> setting(std::string_view key, std::string_view type,
                                            std::string_view value, const std::optional<WireBytes>& file);
};

} // namespace obrisk
