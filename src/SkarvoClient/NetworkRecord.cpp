/*
 * Builds a record from a loosely typed JSON payload in two stages. The id, URL, method and start
 * time are checked first, and an unusable one ends the work; the optional fields are then filled
 * in and cannot reject the record. Small helpers pair a type check with a bound for lines, bodies,
 * sizes and headers. Header objects are put in a repeatable order before the header limit cuts
 * them, while header arrays keep their given order.
 */
#include "NetworkRecord.h"

#include "NetworkText.h"
#include "PayloadValues.h"

#include <algorithm>
#include <cmath>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace obrisk {

namespace {

using PayloadValues::member;
using PayloadValues::number;

constexpr std::size_t headerNameLimit = 256;
constexpr std::size_t headerValueLimit = 8192;

// RFC 9110 tchar: letters, digits and ! # $ % & ' * + - . ^ _ ` | ~
bool isToken(std::string_view method) {
    // The character test below is true for an empty string, so the empty method has to be refused
    // here.
    if (method.empty() || method.size() > 32) {
        return false;
    }
    return std::all_of(method.begin(), method.end(), [](char c) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            return true;
        }
        return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

std::optional<std::string> line(const JSONValue* value, std::size_t max) {
    const std::string* text = PayloadValues::string(value);
    if (!text) {
        return std::nullopt;
    }
    return NetworkText::line(*text, max);
}

// Unlike line(), treats text that is empty after cleaning as missing, so a required field that
// cleans to nothing rejects the whole record.
std::optional<std::string> requiredLine(const JSONValue* value, std::size_t max) {
    auto text = line(value, max);
    if (text && text->empty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::int64_t> bodySize(const JSONValue* value) {
    auto size = number(value);
    if (!size) {
        return std::nullopt;
    }
    // The bound is applied while the value is still a double, because converting a double too
    // large for the integer type is undefined. A reported 2e15 becomes 10^15, and 1536.7 becomes
    // 1536.
    return static_cast<std::int64_t>(std::min(*size, static_cast<double>(NetworkRecord::bodySizeLimit)));
}

std::optional<std::string> body(const JSONValue* value, bool& truncated) {
    const std::string* text = PayloadValues::string(value);
    if (!text) {
        return std::nullopt;
    }
    auto cleaned = NetworkText::block(*text, NetworkRecord::bodyLimit);
    // Combined with the earlier value, not assigned: both bodies pass the same flag, and an uncut
    // response must not hide a cut request.
    truncated = truncated || cleaned.truncated;
    return std::move(cleaned.text);
}

// Header names in the order of their canonical (NFC) forms by scalar value; names that are the same
// once normalised keep the byte order of their raw text.
std::vector<const JSONObject::value_type*> sortedMembers(const JSONObject& object) {
    // These pointers refer into `object`, so the result is usable only while that object lives
    // unchanged.
    std::vector<const JSONObject::value_type*> members;
    members.reserve(object.size());
    bool ascii = true;
    for (const auto& member : object) {
        members.push_back(&member);
        ascii = ascii && std::all_of(member.first.begin(), member.first.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    }
    // ASCII is its own canonical form, and the object keeps its keys in byte (= scalar) order.
    if (ascii) {
        return members;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    std::vector<std::pair<std::string, const JSONObject::value_type*>> keyed;
    keyed.reserve(members.size());
    for (const auto* member : members) {
        // Starts as the raw name and is replaced only when ICU succeeds, so a failure still leaves
        // a usable sort key.
        std::string key = member->first;
        if (U_SUCCESS(status)) {
            // Each name gets a fresh status, because ICU calls do nothing when handed one that
            // already holds a failure.
            UErrorCode normalised = U_ZERO_ERROR;
            icu::UnicodeString text = nfc->normalize(icu::UnicodeString::fromUTF8(key), normalised);
            if (U_SUCCESS(normalised)) {
                key.clear();
                text.toUTF8String(key);
            }
        }
        keyed.emplace_back(std::move(key), member);
    }
    // Stability settles equal keys. An "é" stored as C3 A9 and one stored as 65 CC 81 share a key,
    // and the second, lower in raw bytes, stays first.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        members[i] = keyed[i].second;
    }
    return members;
}

// Accepts an object whose values are texts or arrays of texts, or an array of elements with a name
// and a value. Other values give an empty list, and neither form returns more than headerLimit
// entries.
std::vector<NetworkHeader> headers(const JSONValue* value) {
    std::vector<NetworkHeader> out;
    if (!value) {
        return out;
    }
    const std::size_t limit = NetworkRecord::headerLimit;
    if (const JSONObject* object = value->asObject()) {
        auto members = sortedMembers(*object);
        // The cut comes before cleaning, so a name that then cleans to nothing has still used one
        // of the 256 places.
        members.resize(std::min(members.size(), limit));
        for (const auto* member : members) {
            std::string name = NetworkText::line(member->first, headerNameLimit);
            if (name.empty()) {
                continue;
            }
            const JSONValue& values = member->second;
            std::span<const JSONValue> window;
            // A single text is viewed as an array of one, so both shapes share the loop below.
            if (values.asString()) {
                window = std::span<const JSONValue>(&values, 1);
            } else if (const JSONArray* array = values.asArray()) {
                window = std::span<const JSONValue>(*array);
            } else {
                continue;
            }
            // Elements that are not text still use up their place in the window.
            window = window.first(std::min(window.size(), limit - out.size()));
            // With 250 headers already kept and an array of 10, only its first 6 elements are
            // looked at.
            for (const JSONValue& element : window) {
                if (const std::string* text = element.asString()) {
                    out.push_back({name, NetworkText::line(*text, headerValueLimit)});
                }
            }
            if (out.size() >= limit) {
                break;
            }
        }
    } else if (const JSONArray* array = value->asArray()) {
        std::span<const JSONValue> window(*array);
        // The limit counts elements looked at, not headers kept: of 300 elements the last 44 are
        // not read, even if earlier ones were skipped.
        for (const JSONValue& element : window.first(std::min(window.size(), limit))) {
            const std::string* name = PayloadValues::string(element["name"]);
            const std::string* text = PayloadValues::string(element["value"]);
            if (!name || !text) {
                continue;
            }
            std::string cleanName = NetworkText::line(*name, headerNameLimit);
            if (!cleanName.empty()) {
                out.push_back({std::move(cleanName), NetworkText::line(*text, headerValueLimit)});
            }
        }
    }
    return out;
}

} // namespace

std::optional<NetworkRecord> NetworkRecord::fromPayload(const JSONObject& payload,
                                                        std::optional<std::string> appID) {
    auto id = requiredLine(member(payload, "id"), 512);
    if (!id) {
        return std::nullopt;
    }
    auto url = requiredLine(member(payload, "url"), 8192);
    if (!url) {
        return std::nullopt;
    }
    const std::string* method = PayloadValues::string(member(payload, "method"));
    // The method is tested as reported, without cleaning, so "GET /" is refused for its space and
    // slash, not shortened to a valid token.
    if (!method || !isToken(*method)) {
        return std::nullopt;
    }
    auto startTime = number(member(payload, "startTime"));
    if (!startTime) {
        return std::nullopt;
    }
    NetworkRecord record;
    record.id = std::move(*id);
    record.url = std::move(*url);
    record.method = *method;
    record.startTime = *startTime;
    // Any value below 1000 is a status of its integer part: 999.9 reads as 999.
    if (auto status = number(member(payload, "status")); status && *status < 1000) {
        // A status of 1000 or more is left absent, and the record is still made.
        record.status = static_cast<int>(*status);
    }
    record.durationMs = number(member(payload, "duration"));
    record.requestHeaders = headers(member(payload, "requestHeaders"));
    record.responseHeaders = headers(member(payload, "responseHeaders"));
    record.requestBody = body(member(payload, "requestBody"), record.bodyTruncated);
    record.responseBody = body(member(payload, "responseBody"), record.bodyTruncated);
    record.requestBodySize = bodySize(member(payload, "requestBodySize"));
    record.responseBodySize = bodySize(member(payload, "responseBodySize"));
    // An empty error text stays present here, and row() then marks the exchange as failed.
    record.error = line(member(payload, "error"), 2048);
    record.timing.dns = number(member(payload, "dnsMs"));
    record.timing.connect = number(member(payload, "connectMs"));
    record.timing.tls = number(member(payload, "tlsMs"));
    record.timing.ttfb = number(member(payload, "ttfbMs"));
    record.timing.download = number(member(payload, "downloadMs"));
    record.networkProtocol = line(member(payload, "networkProtocol"), 32);
    record.source = line(member(payload, "source"), 32);
    record.mocked = PayloadValues::flag(member(payload, "mocked")).value_or(false);
    record.appID = std::move(appID);
    return record;
}

} // namespace obrisk
