#pragma once

// What the accessibility worker answers to one query: one compact JSON object per line.
//
//   SimAccessibilityReply reply = SimAccessibilityReply::decode(text);   // throws JSONDecodeError
//   reply.check(query.id);                                  // throws the ControlError of a bad reply
//   std::string line = reply.line();                        // the worker's side

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Accessibility/SimAX.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct SimAccessibilityReply {
    // The most readings a reply may carry; the walk stops growing ordinary child lists there.
    static constexpr std::size_t maxReadings = 4000;
    // The longest reply line, without its line feed.
    static constexpr std::size_t maxLineBytes = 4194304;

    std::uint64_t id = 0;
    std::vector<SimAX::Reading> readings{};
    std::optional<SimAXRect> rootFrame{};
    std::optional<std::string> bundle{};
    std::optional<ControlError> error{};

    // The compact object followed by one line feed. Throws std::domain_error for a frame that is not
    // finite.
    std::string line() const;
    static SimAccessibilityReply decode(std::string_view text);

    // Before the reply is believed: the id must be the query's, at most maxReadings readings, every
    // child position inside the list. Throws ControlError failed.
    void check(std::uint64_t queryId) const;

    static const char* unrelatedResponse() noexcept;
    static const char* invalidTree() noexcept;
};

} // namespace obrisk
