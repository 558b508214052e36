/*
 * Turns the JSON params of a call into typed values and throws ControlInvalid at the first
 * argument that does not match. Every reader reaches its member through given, directly or through
 * a simpler reader, so null and absent are treated alike in one place. The larger readers are
 * built from the small ones: target uses selector and number, and selector uses object. Readers
 * leave the stored values unchanged, so their order only decides which error surfaces first.
 */
#include "DeviceControl/Protocol/ControlArgs.h"

#include "Runtime/JSONCoding.h"

#include <string>

namespace obrisk {

namespace {

std::string named(std::string_view name, std::string_view rest) {
    std::string text(name);
    text += rest;
    return text;
}

// Shared by the constructor and object, so a bad top-level value and a bad nested one give the
// same sentence.
ControlInvalid notAnObject() {
    return ControlInvalid("Arguments must be an object.");
}

// Bounds of a number range are written as doubles are: shortest form, always with a fraction.
std::string doubleText(double value) {
    return JSONValue(value).encoded();
}

} // namespace

ControlArgs::ControlArgs(std::optional<JSONValue> params) {
    if (!params || params->isNull()) {
        return;
    }
    JSONObject* members = params->asObject();
    if (!members) {
        throw notAnObject();
    }
    // params is the constructor's own copy, so its members can be moved out without touching the
    // caller's value.
    values_ = std::move(*members);
}

// The pointer refers into values_, so it must not be used after these arguments are destroyed or
// reassigned.
const JSONValue* ControlArgs::given(std::string_view name) const noexcept {
    auto found = values_.find(name);
    if (found == values_.end() || found->second.isNull()) {
        return nullptr;
    }
    return &found->second;
}

// Both parameters are string views, so swapped arguments would still compile: the rejected value
// comes first, the argument's name second.
ControlInvalid ControlArgs::notAValid(std::string_view value, std::string_view name) {
    return ControlInvalid(controlEcho(value) + " is not a valid " + std::string(name) + ".");
}

std::string ControlArgs::string(std::string_view name) const {
    const JSONValue* value = given(name);
    const std::string* text = value ? value->asString() : nullptr;
    // Absent, null, wrong type and empty all end here, so the caller gets one sentence for the
    // four cases.
    if (!text || text->empty()) {
        throw ControlInvalid(named(name, " must be a non-empty string."));
    }
    return *text;
}

std::optional<std::string> ControlArgs::optionalString(std::string_view name) const {
    const JSONValue* value = given(name);
    if (!value) {
        return std::nullopt;
    }
    const std::string* text = value->asString();
    if (!text) {
        throw ControlInvalid(named(name, " must be a string."));
    }
    return *text;
}

std::vector<std::string> ControlArgs::strings(std::string_view name) const {
    const JSONValue* value = given(name);
    if (!value) {
        return {};
    }
    const JSONArray* elements = value->asArray();
    if (!elements) {
        throw ControlInvalid(named(name, " must be a list of strings."));
    }
    std::vector<std::string> result;
    result.reserve(elements->size());
    // Elements do not pass through given, and one that is not a string rejects the whole list:
    // ["a", 1] throws rather than returning "a".
    for (const auto& element : *elements) {
        const std::string* text = element.asString();
        if (!text) {
            throw ControlInvalid(named(name, " must be a list of strings."));
        }
        result.push_back(*text);
    }
    return result;
}

bool ControlArgs::boolean(std::string_view name, bool fallback) const {
    const JSONValue* value = given(name);
    if (!value) {
        return fallback;
    }
    auto flag = value->asBool();
    if (!flag) {
        throw ControlInvalid(named(name, " must be true or false."));
    }
    return *flag;
}

std::optional<std::int64_t> ControlArgs::optionalInteger(std::string_view name, std::int64_t lo,
                                                         std::int64_t hi) const {
    const JSONValue* value = given(name);
    if (!value) {
        return std::nullopt;
    }
    auto whole = value->asInt();
    // Both bounds are inclusive: with 1 to 500, 500 is accepted and 501 throws.
    if (!whole || *whole < lo || *whole > hi) {
        throw ControlInvalid(named(name, " must be a whole number from " + std::to_string(lo) + " to " +
                                             std::to_string(hi) + "."));
    }
    return whole;
}

std::int64_t ControlArgs::integer(std::string_view name, std::int64_t fallback, std::int64_t lo,
                                  std::int64_t hi) const {
    // A value that is present but wrong throws inside optionalInteger, so the fallback never hides
    // a bad argument.
    return optionalInteger(name, lo, hi).value_or(fallback);
}

double ControlArgs::number(std::string_view name, double lo, double hi) const {
    const JSONValue* value = given(name);
    auto number = value ? value->asDouble() : std::nullopt;
    // The range test is negated as a whole so that NaN, which fails every comparison, is rejected;
    // testing for below lo or above hi would let it through.
    if (!number || !(*number >= lo && *number <= hi)) {
        throw ControlInvalid(
            named(name, " must be a number from " + doubleText(lo) + " to " + doubleText(hi) + "."));
    }
    return *number;
}

std::filesystem::path ControlArgs::path(std::string_view name) const {
    std::string text = string(name);
    // string has already refused empty text, so front() has a character to read.
    if (text.front() != '/') {
        throw ControlInvalid(named(name, " must be an absolute path."));
    }
    return std::filesystem::path(std::move(text));
}

std::optional<ControlArgs> ControlArgs::object(std::string_view name) const {
    const JSONValue* value = given(name);
    if (!value) {
        return std::nullopt;
    }
    const JSONObject* members = value->asObject();
    if (!members) {
        throw notAnObject();
    }
    // Copies the members, so the nested arguments stay usable after the outer ones are gone.
    return ControlArgs(*members);
}

std::optional<ControlSelector> ControlArgs::selector(std::string_view name) const {
    auto nested = object(name);
    if (!nested) {
        return std::nullopt;
    }
    ControlSelector selector;
    selector.ref = nested->optionalString("ref");
    selector.id = nested->optionalString("id");
    selector.text = nested->optionalString("text");
    selector.role = nested->optionalString("role");
    selector.nativeClass = nested->optionalString("nativeClass");
    selector.index = nested->optionalInteger("index", 0, 100000);
    // index is left out of this test, so {"index": 2} alone throws. An empty string counts as
    // given, because optionalString returns it as a value.
    if (!selector.ref && !selector.id && !selector.text && !selector.role && !selector.nativeClass) {
        throw ControlInvalid(named(name, " needs at least one of ref, id, text, role or nativeClass."));
    }
    return selector;
}

ControlTarget ControlArgs::target() const {
    // Read before x and y, so a malformed selector is reported even when a point is also present.
    auto chosen = selector("selector");
    bool hasX = given("x") != nullptr;
    bool hasY = given("y") != nullptr;
    if (chosen) {
        if (hasX || hasY) {
            throw ControlInvalid("Give a selector or a point, not both.");
        }
        return ControlTarget::selector(std::move(*chosen));
    }
    // Catches a lone coordinate too: {"x": 0.5} gets this sentence instead of number's complaint
    // about y.
    if (!hasX || !hasY) {
        throw ControlInvalid("Give a selector, or x and y from 0 to 1.");
    }
    double x = number("x", 0, 1);
    double y = number("y", 0, 1);
    return ControlTarget::point({x, y});
}

ControlLaunchOptions ControlArgs::launchOptions() const {
    ControlLaunchOptions options;
    if (const JSONValue* environment = given("environment")) {
        const JSONObject* members = environment->asObject();
        if (!members) {
            throw ControlInvalid("environment must be a string map.");
        }
        for (const auto& [key, value] : *members) {
            const std::string* text = value.asString();
            // Process environments are conventionally NUL-terminated NAME=value strings. A name
            // "A=B" with value "c" would read back as A set to "B=c", and a NUL would cut the
            // entry short. Empty values are allowed; empty names are not.
            bool validName =
                !key.empty() && key.find('=') == std::string::npos && key.find('\0') == std::string::npos;
            if (!validName || !text || text->find('\0') != std::string::npos) {
                throw ControlInvalid("environment must have valid names and string values without NUL.");
            }
            options.environment.emplace(key, *text);
        }
    }
    options.arguments = strings("arguments");
    options.language = optionalString("language");
    options.locale = optionalString("locale");
    return options;
}

} // namespace obrisk

std::size_t std::hash<obrisk::ControlTarget>::operator()(const obrisk::ControlTarget& target) const noexcept {
    // Starting from the index of the held alternative makes the kind of target part of the hash.
    // Equal targets hold the same alternative and equal contents, as the hash must agree with
    // operator==.
    std::size_t seed = target.value.index();
    if (auto* point = target.asPoint()) {
        obrisk::hashField(seed, *point);
    } else {
        // The dereference relies on the variant having just two alternatives; a third would need
        // its own branch here, since asSelector would return null for it.
        obrisk::hashField(seed, *target.asSelector());
    }
    return seed;
}
