#pragma once

// Strict reading of tool output with JSONValue: a member of the wrong type is an error, a missing
// or null optional member is absent. Internal to device management's .cpp files.

#include "Runtime/JSONValue.h"

#include <optional>
#include <string>
#include <string_view>

namespace obrisk::strict {

// Thrown on any shape error; each parser maps it to its own failure.
struct ShapeError {
    std::string what;
};

inline JSONValue parse(std::string_view text) {
    try {
        return JSONValue::parse(text);
    } catch (const JSONParseError&) {
        throw ShapeError{"not JSON"};
    }
}

inline const JSONValue* optional(const JSONValue& object, const char* key) {
    if (!object.asObject()) {
        throw ShapeError{"not an object"};
    }
    const JSONValue* value = object[key];
    if (!value || value->isNull()) {
        return nullptr;
    }
    return value;
}

inline const JSONValue& required(const JSONValue& object, const char* key) {
    const JSONValue* value = optional(object, key);
    if (!value) {
        throw ShapeError{std::string("missing ") + key};
    }
    return *value;
}

inline const JSONValue& requiredObject(const JSONValue& object, const char* key) {
    const JSONValue& value = required(object, key);
    if (!value.asObject()) {
        throw ShapeError{std::string(key) + " is not an object"};
    }
    return value;
}

inline const JSONValue* optionalObject(const JSONValue& object, const char* key) {
    const JSONValue* value = optional(object, key);
    if (value && !value->asObject()) {
        throw ShapeError{std::string(key) + " is not an object"};
    }
    return value;
}

inline const JSONArray& requiredArray(const JSONValue& object, const char* key) {
    const JSONArray* value = required(object, key).asArray();
    if (!value) {
        throw ShapeError{std::string(key) + " is not an array"};
    }
    return *value;
}

inline std::string requiredString(const JSONValue& object, const char* key) {
    const std::string* value = required(object, key).asString();
    if (!value) {
        throw ShapeError{std::string(key) + " is not a string"};
    }
    return *value;
}

inline std::optional<std::string> optionalString(const JSONValue& object, const char* key) {
    const JSONValue* value = optional(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->asString()) {
        throw ShapeError{std::string(key) + " is not a string"};
    }
    return *value->asString();
}

inline std::optional<bool> optionalBool(const JSONValue& object, const char* key) {
    const JSONValue* value = optional(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->asBool()) {
        throw ShapeError{std::string(key) + " is not a boolean"};
    }
    return value->asBool();
}

} // namespace obrisk::strict
