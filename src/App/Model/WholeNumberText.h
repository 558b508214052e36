#pragma once

// A whole number a person types into a form field: surrounding white space ignored, an optional
// sign, digits only, within an inclusive range. The forms that ask for hardware values (the
// new-device form, an emulator's host settings) read their fields by this one rule.
//
//   WholeNumberText::parse(" 2048 ", "RAM", {1024, 8192})   // 2048
//   WholeNumberText::parse("", "RAM", {1024, 8192})         // none
//
// Light header.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace obrisk::WholeNumberText {

// None for empty text; throws DeviceManagementError::invalidInput ("<label> must be a whole number
// from <lowest> to <highest>.") for anything else that is not a number in the range.
std::optional<std::int64_t> parse(std::string_view text, std::string_view label,
                                  std::pair<std::int64_t, std::int64_t> range);

} // namespace obrisk::WholeNumberText
