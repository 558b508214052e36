#pragma once

// What one message from the simulator's web inspector daemon means to its client: the daemon's
// setup, the full list of applications, one application come or changed, one gone, an
// application's pages, a page's inspector-protocol data, or a message the client does not use.

#include "Devices/Web/WebInspectorApp.h"
#include "Devices/Web/WebInspectorListing.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace obrisk {

struct WebInspectorEvent {
    struct Setup {
        std::optional<std::string> productVersion;
        bool operator==(const Setup&) const = default;
    };
    // Ascending by id.
    struct Applications {
        std::vector<WebInspectorApp> apps;
        bool operator==(const Applications&) const = default;
    };
    struct ApplicationChanged {
        WebInspectorApp app;
        bool operator==(const ApplicationChanged&) const = default;
    };
    struct ApplicationGone {
        std::string id;
        bool operator==(const ApplicationGone&) const = default;
    };
    // The pages ascending by page number.
    struct Listing {
        std::string app;
        std::vector<WebInspectorListing> pages;
        bool operator==(const Listing&) const = default;
    };
    // One inspector-protocol message of a page, as UTF-8 JSON bytes.
    struct Data {
        std::string app;
        std::string destination;
        std::string payload;
        bool operator==(const Data&) const = default;
    };
    struct Other {
        std::string selector;
        bool operator==(const Other&) const = default;
    };
    using Case = std::variant<Setup, Applications, ApplicationChanged, ApplicationGone, Listing, Data, Other>;

    Case value;

    bool operator==(const WebInspectorEvent&) const = default;
};

} // namespace obrisk
