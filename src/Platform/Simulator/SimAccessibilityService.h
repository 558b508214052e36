#pragma once

// The simulator's accessibility translation service, as the accessibility reader talks to it.
//
// A request names what it asks by number (its type, and an attribute for single reads), may carry
// the element it is about and a few parameters, and is answered later, once, on the caller's serial
// queue. Elements are opaque handles the service hands out and takes back unchanged; attribute
// values come in a handful of kinds (texts, numbers, rectangles, element lists, dictionaries keyed by
// attribute number). The reader treats a value of an unexpected kind as missing.
//
//   SimAXRequest request;
//   request.requestType = 2;                  // one attribute
//   request.attributeType = 21;               // the frame
//   request.translation = element;
//   channel->sendAccessibilityRequestAsync(std::move(request), post, [](std::optional<SimAXResponse> r)
//   {..});
//
// Request types: 1 application by pid (parameter "pid"), 2 one attribute, 4 the application in front
// (a fresh handle carrying a new bridge token, parameter "displayId"), 5 several attributes at once
// (parameter "attributes": a list of attribute numbers), 11 turn on accessibility in the apps.
// Light header: standard library only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace obrisk {

// One element as the service hands it out. The reader makes an empty one (no target) with a fresh
// bridge token when it asks for the application in front.
struct SimAXElement {
    std::string bridgeDelegateToken;
    // The service's own reference to what the handle stands for; empty in a handle the reader made.
    std::shared_ptr<const void> target;
};
using SimAXHandle = std::shared_ptr<const SimAXElement>;

// A rectangle in screen points.
struct SimAXRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const SimAXRect&) const = default;
};

// A number object: a boolean, a signed or unsigned integer, or a floating value.
struct SimAXNumber {
    enum class Kind : std::uint8_t { boolean, signedInteger, unsignedInteger, floating };
    Kind kind = Kind::signedInteger;
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue = 0;
    double floatingValue = 0;

    static SimAXNumber boolean(bool value) {
        return {Kind::boolean, value ? 1 : 0, value ? 1u : 0u, value ? 1.0 : 0.0};
    }
    static SimAXNumber integer(std::int64_t value) {
        return {Kind::signedInteger, value, static_cast<std::uint64_t>(value), static_cast<double>(value)};
    }
    static SimAXNumber unsignedInteger(std::uint64_t value) {
        return {Kind::unsignedInteger, static_cast<std::int64_t>(value), value, static_cast<double>(value)};
    }
    static SimAXNumber floating(double value) {
        return {Kind::floating, static_cast<std::int64_t>(value), static_cast<std::uint64_t>(value), value};
    }

    bool boolValue() const noexcept {
        return kind == Kind::floating ? floatingValue != 0 : unsignedValue != 0;
    }
};

// Text with attributes; only its characters matter here.
struct SimAXAttributedText {
    std::string characters;
};

class SimAXValue;
using SimAXList = std::vector<SimAXValue>;
// Attribute number to value, as a multi-attribute answer carries them.
using SimAXDictionary = std::vector<std::pair<std::int64_t, SimAXValue>>;

class SimAXValue {
public:
    using Storage = std::variant<std::string, SimAXAttributedText, SimAXNumber, SimAXRect, SimAXHandle,
                                 SimAXList, SimAXDictionary>;

    SimAXValue(std::string text) : storage_(std::move(text)) { }
    SimAXValue(const char* text) : storage_(std::string(text)) { }
    SimAXValue(SimAXAttributedText text) : storage_(std::move(text)) { }
    SimAXValue(SimAXNumber number) : storage_(number) { }
    SimAXValue(SimAXRect rect) : storage_(rect) { }
    SimAXValue(SimAXHandle element) : storage_(std::move(element)) { }
    SimAXValue(SimAXList list) : storage_(std::move(list)) { }
    SimAXValue(SimAXDictionary dictionary) : storage_(std::move(dictionary)) { }

    const std::string* text() const noexcept { return std::get_if<std::string>(&storage_); }
    const SimAXAttributedText* attributedText() const noexcept {
        return std::get_if<SimAXAttributedText>(&storage_);
    }
    const SimAXNumber* number() const noexcept { return std::get_if<SimAXNumber>(&storage_); }
    const SimAXRect* rect() const noexcept { return std::get_if<SimAXRect>(&storage_); }
    const SimAXHandle* element() const noexcept { return std::get_if<SimAXHandle>(&storage_); }
    const SimAXList* list() const noexcept { return std::get_if<SimAXList>(&storage_); }
    const SimAXDictionary* dictionary() const noexcept { return std::get_if<SimAXDictionary>(&storage_); }

    const Storage& storage() const noexcept { return storage_; }
    // For a reader that takes what an answer it owns holds, instead of copying it.
    Storage& storage() noexcept { return storage_; }

private:
    Storage storage_;
};

using SimAXParameters = std::vector<std::pair<std::string, SimAXValue>>;

struct SimAXRequest {
    std::int64_t requestType = 0;
    std::int64_t attributeType = 0; // 0 when the request is not about one attribute
    SimAXHandle translation; // the element asked about; null when none
    std::optional<SimAXParameters> parameters;
    std::int64_t clientType = 0;

    const SimAXValue* parameter(const std::string& key) const {
        if (!parameters) {
            return nullptr;
        }
        for (const auto& [name, value] : *parameters) {
            if (name == key) {
                return &value;
            }
        }
        return nullptr;
    }
};

// What an answered request carries; either may be missing.
struct SimAXResponse {
    std::optional<SimAXValue> translationResponse;
    std::optional<SimAXValue> resultData;
};

// Runs a job on the caller's serial queue, after the jobs already there.
using SimAXQueue = std::function<void(std::function<void()>)>;
// Gets the answer of one request, or nothing when the service gave no answer object.
using SimAXCompletion = std::function<void(std::optional<SimAXResponse>)>;

class SimAccessibilityChannel {
public:
    virtual ~SimAccessibilityChannel() = default;

    // Returns at once. Later calls `completion` through `completionQueue` at most once; a service that
    // never answers never calls it.
    virtual void sendAccessibilityRequestAsync(SimAXRequest request, SimAXQueue completionQueue,
                                               SimAXCompletion completion) = 0;
    // Answers `request` on the caller's thread, into `response`, when the service holds what it is
    // asked and would answer at once anyway, and says whether it did; otherwise the request goes
    // through sendAccessibilityRequestAsync. A tree is read with one request per element, and each
    // answer's trip through the caller's queue costs as much as the answer.
    virtual bool answerAtOnce(const SimAXRequest& /*request*/, std::optional<SimAXResponse>& /*response*/) {
        return false;
    }
};

} // namespace obrisk
