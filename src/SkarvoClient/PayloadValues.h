#pragma once

// How the payloads of the relay wire are read where a JSON type is loose: a value of another type
// than the one expected reads as absent, never as an error.

#include "Runtime/JSONValue.h"

#include <optional>

namespace obrisk::PayloadValues {

// The object's member, or nullptr when it has none of that name.
const JSONValue* member(const JSONObject& object, std::string_view key);

// A finite JSON number of 0 or more; booleans, strings of digits and negatives are absent.
std::optional<double> number(const JSONValue* value);
// A JSON boolean, or the number 1 (true) or 0 (false); anything else is absent.
std::optional<bool> flag(const JSONValue* value);
// The member's string, or nothing when it is absent or of another type.
const std::string* string(const JSONValue* value);

} // namespace obrisk::PayloadValues
