/*
 * Trims the text, splits off the sign, checks that the rest is digits and converts it within the
 * range. Empty text gives none, while other bad input ends in the one error that names the label
 * and both limits.
 */
#include "App/Model/WholeNumberText.h"

#include "DeviceManagement/DeviceManagementError.h"
#include "Runtime/Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace obrisk::WholeNumberText {

std::optional<std::int64_t> parse(std::string_view text, std::string_view label,
                                  std::pair<std::int64_t, std::int64_t> range) {
    std::string typed = std::string(text::trimUnicode(text, text::UnicodeSpace::whiteSpace));
    if (typed.empty()) {
        return std::nullopt;
    }
    std::string_view digits = typed;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A sign alone leaves no digits and is refused, as are "1.5" and "1 000".
    bool plain = !digits.empty() &&
                 std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::int64_t value = 0;
    bool read = false;
    if (plain) {
        // std::from_chars reads a minus but not a plus, so "+12" goes in as "12" and "-12" gets
        // its sign back.
        std::string signedDigits = (negative ? "-" : "") + std::string(digits);
        auto [end, failure] =
            std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
        // A number too large for 64 bits fails here and gets the same range message.
        read = failure == std::errc() && end == signedDigits.data() + signedDigits.size();
    }
    if (!read || value < range.first || value > range.second) {
        throw DeviceManagementError::invalidInput(
            fmt::format("{} must be a whole number from {} to {}.", label, range.first, range.second));
    }
    return value;
}

} // namespace obrisk::WholeNumberText
