#pragma once

// How a control call fails.
//
//   throw ControlError::unavailable("This device is being closed.");   // the operation could not be done
//   throw ControlError(ControlError::Kind::busy, "Too many calls in progress on this connection.");
//   throw ControlInvalid("deviceId must be a non-empty string.");      // malformed call (-32602)
//   throw ControlInvalid(ControlInvalid::Kind::unknownMethod, "x is not a tool.");
//
// controlErrorJSON turns any failure (ControlInvalid, ControlError, the runtime's Cancelled, any
// other exception) into the JSON-RPC error object {"code", "message", "data": {"kind"}}.

#include "Runtime/JSONValue.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace obrisk {

class ControlError : public std::exception {
public:
    // Codes -32001 to -32006 in case order; failed is -32000.
    enum class Kind : std::uint8_t { unsupported, unavailable, notGranted, busy, notFound, timedOut, failed };

    ControlError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) { }

    static ControlError unsupported(std::string reason) { return {Kind::unsupported, std::move(reason)}; }
    static ControlError unavailable(std::string reason) { return {Kind::unavailable, std::move(reason)}; }
    static ControlError notGranted(std::string reason) { return {Kind::notGranted, std::move(reason)}; }
    static ControlError busy(std::string reason) { return {Kind::busy, std::move(reason)}; }
    static ControlError notFound(std::string reason) { return {Kind::notFound, std::move(reason)}; }
    static ControlError timedOut(std::string reason) { return {Kind::timedOut, std::move(reason)}; }
    static ControlError failed(std::string reason) { return {Kind::failed, std::move(reason)}; }

    Kind kind() const noexcept { return kind_; }
    // The message for the person or the agent.
    const std::string& reason() const noexcept { return reason_; }
    // "unsupported", "unavailable", ... as in the error object's data.kind.
    std::string_view kindText() const noexcept { return kindTexts[static_cast<std::size_t>(kind_)]; }
    int code() const noexcept { return kindCodes[static_cast<std::size_t>(kind_)]; }

    static constexpr std::array<std::string_view, 7> kindTexts{
        "unsupported", "unavailable", "notGranted", "busy", "notFound", "timedOut", "failed"};
    static constexpr std::array<int, 7> kindCodes{-32001, -32002, -32003, -32004, -32005, -32006, -32000};

    const char* what() const noexcept override { return reason_.c_str(); }

    // {"<kind>": {"_0": "<reason>"}}, the form kept inside JSON records.
    JSONValue toJSON() const;
    // Needs exactly one member named after a kind, holding {"_0": string}; members with other
    // names are ignored. Throws JSONDecodeError otherwise.
    static ControlError fromJSON(const JSONValue& value);

    friend bool operator==(const ControlError& a, const ControlError& b) noexcept {
        return a.kind_ == b.kind_ && a.reason_ == b.reason_;
    }

private:
    Kind kind_;
    std::string reason_;
};

// A malformed call: wrong arguments (invalidParams, -32602) or an unknown method (-32601).
class ControlInvalid : public std::exception {
public:
    enum class Kind : std::uint8_t { invalidParams, unknownMethod };

    explicit ControlInvalid(std::string message) : message_(std::move(message)) { }
    ControlInvalid(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) { }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const ControlInvalid& a, const ControlInvalid& b) noexcept {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    Kind kind_ = Kind::invalidParams;
    std::string message_;
};

// The JSON-RPC error object for any failure; never fails. A null pointer counts as a failure with
// no detail.
JSONValue controlErrorJSON(const std::exception_ptr& error);
JSONValue controlErrorJSON(const std::exception& error);

// A name the agent sent (a method, a device id, an argument's value) as an error message, a call
// event and the call history repeat it: whole up to `controlEchoLimit` bytes, else its first bytes up
// to where a character ends within the limit, and "…". A request of a megabyte thus never has its
// name copied whole into each place that tells of it.
inline constexpr std::size_t controlEchoLimit = 256;
std::string controlEcho(std::string_view name);

} // namespace obrisk

template <>
struct std::hash<obrisk::ControlError> {
    std::size_t operator()(const obrisk::ControlError& error) const noexcept;
};
