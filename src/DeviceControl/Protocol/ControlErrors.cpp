#include "DeviceControl/Protocol/ControlErrors.h"

#include "Runtime/Cancellation.h"
#include "Runtime/JSONCoding.h"

#include <array>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace obrisk {

namespace {

JSONValue errorObject(int code, std::string message, std::string_view kind) {
    return JSONValue(
        JSONObject{{"code", code}, {"message", std::move(message)}, {"data", JSONObject{{"kind", kind}}}});
}

JSONValue failedObject(std::string message) {
    return errorObject(-32000, std::move(message), "failed");
}

// The error's type, readable: the stable rendering of a failure that says nothing itself.
std::string typeName(const std::type_info* type) {
    if (!type) {
        return "An unknown error.";
    }
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type->name();
    return "An unexpected error (" + name + ").";
}

} // namespace

JSONValue ControlError::toJSON() const {
    return JSONValue(JSONObject{{std::string(kindText()), JSONObject{{"_0", reason_}}}});
}

ControlError ControlError::fromJSON(const JSONValue& value) {
    const JSONObject* members = value.asObject();
    if (!members) {
        throw JSONDecodeError(": expected an object");
    }
    const JSONValue* payload = nullptr;
    Kind kind = Kind::failed;
    for (std::size_t i = 0; i < ControlError::kindTexts.size(); ++i) {
        auto found = members->find(ControlError::kindTexts[i]);
        if (found == members->end()) {
            continue;
        }
        if (payload) {
            throw JSONDecodeError(": more than one error case");
        }
        payload = &found->second;
        kind = static_cast<Kind>(i);
    }
    if (!payload) {
        throw JSONDecodeError(": no error case");
    }
    try {
        return ControlError(kind, JSONObjectReader(*payload).string("_0"));
    } catch (const JSONDecodeError& error) {
        throw error.within(ControlError::kindTexts[static_cast<std::size_t>(kind)]);
    }
}

JSONValue controlErrorJSON(const std::exception& error) {
    if (auto* invalid = dynamic_cast<const ControlInvalid*>(&error)) {
        bool unknown = invalid->kind() == ControlInvalid::Kind::unknownMethod;
        return errorObject(unknown ? -32601 : -32602, invalid->message(),
                           unknown ? "unknownMethod" : "invalidParams");
    }
    if (auto* failure = dynamic_cast<const ControlError*>(&error)) {
        return errorObject(failure->code(), failure->reason(), failure->kindText());
    }
    if (dynamic_cast<const Cancelled*>(&error)) {
        return errorObject(-32007, "The call was cancelled.", "cancelled");
    }
    std::string description = error.what();
    if (description.empty()) {
        description = typeName(&typeid(error));
    }
    return failedObject(std::move(description));
}

std::string controlEcho(std::string_view name) {
    if (name.size() <= controlEchoLimit) {
        return std::string(name);
    }
    std::size_t kept = controlEchoLimit;
    // Back to the first byte of a character: a continuation byte is 10xxxxxx.
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) {
        --kept;
    }
    return std::string(name.substr(0, kept)) + "\u2026";
}

JSONValue controlErrorJSON(const std::exception_ptr& error) {
    if (!error) {
        return failedObject(typeName(nullptr));
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return controlErrorJSON(failure);
    } catch (...) {
        return failedObject(typeName(abi::__cxa_current_exception_type()));
    }
}

} // namespace obrisk

std::size_t std::hash<obrisk::ControlError>::operator()(const obrisk::ControlError& error) const noexcept {
    return obrisk::hashFields(error.kind(), error.reason());
}
