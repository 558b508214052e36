#pragma once

// The inspectable pages of one DevTools socket, read from its `/json/list` answer, and the browser's
// engine and package, read from its `/json/version` answer. Pure readers that never fail.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct DevToolsTarget {
    std::string id;
    std::string type;
    std::string title; // cut at 300 characters
    std::string url; // cut at 2000 characters
    std::optional<bool> visible;
    bool isEmpty = false;

    struct Version {
        std::optional<std::string> engine; // "Browser", cut at 80 characters
        std::optional<std::string> package; // "Android-Package", cut at 128 characters
        bool operator==(const Version&) const = default;
    };

    // Page targets only, in answer order; anything that is no JSON array gives none.
    static std::vector<DevToolsTarget> parse(std::string_view list);
    static Version parseVersion(std::string_view version);
    // 1 to 128 bytes of letters, digits, "_" or "-" (no ".").
    static bool isValidID(std::string_view id) noexcept;

    bool operator==(const DevToolsTarget&) const = default;
};

// A page id: the socket's name, "/", the target's id; both halves refuse "/", so it splits back.
struct DevToolsPageID {
    std::string socket;
    std::string target;

    static std::optional<DevToolsPageID> parse(std::string_view text);
    std::string text() const { return socket + "/" + target; }
    bool operator==(const DevToolsPageID&) const = default;
};

} // namespace obrisk
