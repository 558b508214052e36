#pragma once

// Pieces the catalogue lists share for nested schemas that are not argument groups.
// Internal to the catalogue's sources.

#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Protocol/ControlChoice.h"

#include <string_view>

namespace obrisk::ControlTools::build {

// A JSON array of the given strings, in order.
JSONValue strings(const Names& values);
// An object schema with only a type and a description.
JSONValue objectOnly(std::string_view description);
// An object of any members whose values are strings.
JSONValue stringMap(std::string_view description);
// An array of strings.
JSONValue stringArray(std::string_view description);

// The raw values of a named choice in declaration order, so a schema's enum follows its type.
template <ControlChoiceType E>
Names rawValuesOf() {
    Names names;
    for (E value : allCases<E>()) {
        names.emplace_back(rawValue(value));
    }
    return names;
}

// Argument texts several tools share.
inline constexpr const char* appId = "Bundle id or package name.";
inline constexpr const char* inAppContainer = "Relative to this app's container, when given.";

} // namespace obrisk::ControlTools::build
