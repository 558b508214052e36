#pragma once

// One application the simulator's web inspector daemon reports: its identifier on the wire, its
// bundle, the name shown for it (cut to 120 characters), the daemon's proxy flag and the host
// application it runs inside, when it has one.

#include <cstddef>
#include <optional>
#include <string>

namespace obrisk {

struct WebInspectorApp {
    std::string id;
    std::string bundle;
    std::string name;
    bool isProxy = false;
    std::optional<std::string> host = std::nullopt;

    bool operator==(const WebInspectorApp&) const = default;
};

} // namespace obrisk

template <>
struct std::hash<obrisk::WebInspectorApp> {
    std::size_t operator()(const obrisk::WebInspectorApp& app) const noexcept;
};
