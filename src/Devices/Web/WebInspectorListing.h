#pragma once

// One inspectable page of an application as the simulator's web inspector daemon lists it: its
// number within the application, title and URL (cut for display), the kind of inspectable, and
// the connection of the client that has it open, when one has.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace obrisk {

struct WebInspectorListing {
    std::int64_t page = 0;
    std::string title;
    std::string url;
    std::string type;
    std::optional<std::string> connection = std::nullopt;

    bool operator==(const WebInspectorListing&) const = default;
};

} // namespace obrisk

template <>
struct std::hash<obrisk::WebInspectorListing> {
    std::size_t operator()(const obrisk::WebInspectorListing& listing) const noexcept;
};
