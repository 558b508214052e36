#include "Runtime/JSONCoding.h"

namespace obrisk {

JSONDecodeError JSONDecodeError::within(std::string_view member) const {
    std::string inner = what();
    // Inner messages start with the inner member's path; join the paths with a dot, or directly
    // before an index.
    std::string path(member);
    if (!inner.empty() && inner.front() != ':' && inner.front() != '[') {
        path += '.';
    }
    return JSONDecodeError(path + inner);
}

namespace {

const JSONObject& objectOrThrow(const JSONValue& value) {
    const JSONObject* members = value.asObject();
    if (!members) {
        throw JSONDecodeError(": expected an object");
    }
    return *members;
}

} // namespace

JSONObjectReader::JSONObjectReader(const JSONValue& value) : members_(objectOrThrow(value)) { }

JSONDecodeError JSONObjectReader::wrongType(std::string_view key, std::string_view expected) {
    return JSONDecodeError(std::string(key) + ": expected " + std::string(expected));
}

const JSONValue& JSONObjectReader::required(std::string_view key) const {
    auto found = members_.find(key);
    if (found == members_.end()) {
        throw JSONDecodeError(std::string(key) + ": missing");
    }
    return found->second;
}

const JSONValue* JSONObjectReader::optional(std::string_view key) const {
    auto found = members_.find(key);
    if (found == members_.end() || found->second.isNull()) {
        return nullptr;
    }
    return &found->second;
}

std::string JSONObjectReader::string(std::string_view key) const {
    const std::string* text = required(key).asString();
    if (!text) {
        throw wrongType(key, "a string");
    }
    return *text;
}

std::optional<std::string> JSONObjectReader::optionalString(std::string_view key) const {
    const JSONValue* member = optional(key);
    if (!member) {
        return std::nullopt;
    }
    const std::string* text = member->asString();
    if (!text) {
        throw wrongType(key, "a string");
    }
    return *text;
}

double JSONObjectReader::number(std::string_view key) const {
    auto value = required(key).asDouble();
    if (!value) {
        throw wrongType(key, "a number");
    }
    return *value;
}

std::int64_t JSONObjectReader::integer(std::string_view key) const {
    auto value = required(key).asInt();
    if (!value) {
        throw wrongType(key, "an integer");
    }
    return *value;
}

std::optional<std::int64_t> JSONObjectReader::optionalInteger(std::string_view key) const {
    const JSONValue* member = optional(key);
    if (!member) {
        return std::nullopt;
    }
    auto value = member->asInt();
    if (!value) {
        throw wrongType(key, "an integer");
    }
    return value;
}

bool JSONObjectReader::boolean(std::string_view key) const {
    auto value = required(key).asBool();
    if (!value) {
        throw wrongType(key, "true or false");
    }
    return *value;
}

} // namespace obrisk
