#pragma once

// Strict reading of tool output with nlohmann::json: a member of the wrong type is an error, a
// missing or null optional member is absent. Internal to device management's .cpp files.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace obrisk::strict {

using Json = nlohmann::json;

// Thrown on any shape error; each parser maps it to its own failure.
struct ShapeError {
    std::string what;
};

inline Json parse(std::string_view text) {
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        throw ShapeError{"not JSON"};
    }
    return document;
}

inline const Json* optional(const Json& object, const char* key) {
    if (!object.is_object()) {
        throw ShapeError{"not an object"};
    }
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

inline const Json& required(const Json& object, const char* key) {
    const Json* value = optional(object, key);
    if (!value) {
        throw ShapeError{std::string("missing ") + key};
    }
    return *value;
}

inline const Json& requiredObject(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_object()) {
        throw ShapeError{std::string(key) + " is not an object"};
    }
    return value;
}

inline const Json* optionalObject(const Json& object, const char* key) {
    const Json* value = optional(object, key);
    if (value && !value->is_object()) {
        throw ShapeError{std::string(key) + " is not an object"};
    }
    return value;
}

inline const Json& requiredArray(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_array()) {
        throw ShapeError{std::string(key) + " is not an array"};
    }
    return value;
}

inline std::string requiredString(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_string()) {
        throw ShapeError{std::string(key) + " is not a string"};
    }
    return value.get<std::string>();
}

inline std::optional<std::string> optionalString(const Json& object, const char* key) {
    const Json* value = optional(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw ShapeError{std::string(key) + " is not a string"};
    }
    return value->get<std::string>();
}

inline std::optional<bool> optionalBool(const Json& object, const char* key) {
    const Json* value = optional(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        throw ShapeError{std::string(key) + " is not a boolean"};
    }
    return value->get<bool>();
}

} // namespace obrisk::strict
