/*
 * Lookup and conversion pass null along: member() gives a pointer into the object, or null, and
 * the readers below turn null into an absent result, so a caller can nest the calls without
 * testing in between.
 */
#include "PayloadValues.h"

#include <cmath>

namespace obrisk::PayloadValues {

const JSONValue* member(const JSONObject& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

std::optional<double> number(const JSONValue* value) {
    if (!value) {
        return std::nullopt;
    }
    auto kind = value->kind();
    if (kind != JSONValue::Kind::integer && kind != JSONValue::Kind::floating) {
        return std::nullopt;
    }
    double number = *value->asDouble();
    // Negative zero passes, as it compares equal to 0.
    if (!std::isfinite(number) || !(number >= 0)) {
        return std::nullopt;
    }
    return number;
}

std::optional<bool> flag(const JSONValue* value) {
    if (!value) {
        return std::nullopt;
    }
    // Tests that a boolean is present, not that it is true, so a JSON false returns here too.
    if (auto truth = value->asBool()) {
        return truth;
    }
    if (value->kind() == JSONValue::Kind::integer || value->kind() == JSONValue::Kind::floating) {
        double number = *value->asDouble();
        if (number == 1) {
            return true;
        }
        if (number == 0) {
            return false;
        }
    }
    return std::nullopt;
}

const std::string* string(const JSONValue* value) {
    return value ? value->asString() : nullptr;
}

} // namespace obrisk::PayloadValues
