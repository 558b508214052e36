#pragma once

// What the app asks its accessibility worker: one compact JSON object per line, answered by exactly
// one SimAccessibilityReply line before the next query is written.
//
//   SimAccessibilityQuery query{7, SimAccessibilityQuery::Kind::tree, std::nullopt, true};
//   std::string line = query.line();                        // {"id":7,"kind":"tree",...}\n
//   SimAccessibilityQuery back = SimAccessibilityQuery::decode(text);   // throws JSONDecodeError

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

struct SimAccessibilityQuery {
    enum class Kind : std::uint8_t { tree, geometry, foreground, application };

    std::uint64_t id = 0;
    Kind kind = Kind::tree;
    std::optional<std::int32_t> pid{}; // the application to read; `application` only
    std::optional<bool> prepareAccessibility{}; // absent counts as true

    // The compact object followed by one line feed.
    std::string line() const;
    // Needs "id" and a known "kind"; "pid" and "prepareAccessibility" may be missing or null.
    static SimAccessibilityQuery decode(std::string_view text);

    static std::string_view kindName(Kind kind) noexcept;

    bool operator==(const SimAccessibilityQuery&) const = default;
};

} // namespace obrisk
