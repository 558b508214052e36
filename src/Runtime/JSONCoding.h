#pragma once

// Reading value records from their JSON object forms, and hashing them.
//
// A record's object form names each member after a field. Reading is strict about what it needs and
// lenient about the rest: a missing required member or a member of the wrong JSON type fails the
// whole record with a JSONDecodeError that names the member (nested members as a path such as
// "children[2].frame.x"); an optional member may be missing or null; unknown members are ignored.
//
//   JSONObjectReader reader(value);                  // throws unless value is an object
//   auto ref = reader.string("ref");
//   auto label = reader.optionalString("label");
//   auto frame = reader.decode<UnitRect>("frame");   // T::fromJSON, errors prefixed with "frame."
//
// Named choices (ControlChoice.h) read with choiceFromJSON<E>; records write themselves with toJSON().

#include "Runtime/JSONValue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class JSONDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // The same failure, seen from the record that holds the member `member`.
    JSONDecodeError within(std::string_view member) const;
};

// How a type reads from its JSON form: T::fromJSON unless specialised (named choices are).
template <typename T>
struct JSONDecoder {
    static T decode(const JSONValue& value) { return T::fromJSON(value); }
};

class JSONObjectReader {
public:
    // Throws JSONDecodeError when `value` is not an object.
    explicit JSONObjectReader(const JSONValue& value);

    // The member, or JSONDecodeError when it is missing.
    const JSONValue& required(std::string_view key) const;
    // The member, or nullptr when it is missing or null.
    const JSONValue* optional(std::string_view key) const;

    std::string string(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    double number(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    std::optional<std::int64_t> optionalInteger(std::string_view key) const;
    bool boolean(std::string_view key) const;

    // Reads a required member as T (see JSONDecoder); its failure names the member.
    template <typename T>
    T decode(std::string_view key) const {
        const JSONValue& member = required(key);
        try {
            return JSONDecoder<T>::decode(member);
        } catch (const JSONDecodeError& error) {
            throw error.within(key);
        }
    }

    template <typename T>
    std::optional<T> decodeOptional(std::string_view key) const {
        const JSONValue* member = optional(key);
        if (!member) {
            return std::nullopt;
        }
        try {
            return JSONDecoder<T>::decode(*member);
        } catch (const JSONDecodeError& error) {
            throw error.within(key);
        }
    }

    // A required array whose every element reads as T.
    template <typename T>
    std::vector<T> decodeArray(std::string_view key) const {
        const JSONArray* elements = required(key).asArray();
        if (!elements) {
            throw wrongType(key, "an array");
        }
        std::vector<T> result;
        result.reserve(elements->size());
        for (std::size_t i = 0; i < elements->size(); ++i) {
            try {
                result.push_back(JSONDecoder<T>::decode((*elements)[i]));
            } catch (const JSONDecodeError& error) {
                throw error.within(std::string(key) + "[" + std::to_string(i) + "]");
            }
        }
        return result;
    }

    static JSONDecodeError wrongType(std::string_view key, std::string_view expected);

private:
    const JSONObject& members_;
};

// Mixes one hash into a running seed (boost::hash_combine's recipe).
inline void hashCombine(std::size_t& seed, std::size_t value) noexcept {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename T>
void hashField(std::size_t& seed, const T& value) {
    hashCombine(seed, std::hash<T>{}(value));
}

// An absent optional hashes apart from every present value.
template <typename T>
void hashField(std::size_t& seed, const std::optional<T>& value) {
    hashCombine(seed, value ? std::hash<T>{}(*value) + 1 : 0);
}

// The hash of a record: its fields mixed in the order given.
template <typename... Fields>
std::size_t hashFields(const Fields&... fields) {
    std::size_t seed = 0;
    (hashField(seed, fields), ...);
    return seed;
}

} // namespace obrisk
