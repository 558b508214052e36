#include "Devices/Web/CDPEvents.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Web/WebText.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace obrisk {

namespace cdpEventsDetail {
std::optional<std::string> text(const JSONValue* value) {
    return value && value->asString() ? std::optional(*value->asString()) : std::nullopt;
}

const JSONValue* member(const JSONValue* value, std::string_view key) {
    return value ? (*value)[key] : nullptr;
}

std::string lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Whole milliseconds toward zero; a number beyond what 64 bits hold gives none.
std::optional<std::int64_t> milliseconds(const JSONValue* value) {
    const auto number = value ? value->asDouble() : std::nullopt;
    if (!number || !std::isfinite(*number)) {
        return std::nullopt;
    }
    const double whole = std::trunc(*number);
    if (std::fabs(whole) >= 9.2e18) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
}

std::optional<std::int64_t> lineOf(const JSONValue* value) {
    const auto line = value ? value->asInt() : std::nullopt;
    return line ? std::optional(*line + 1) : std::nullopt;
}

// A whole non-negative number, or none.
std::optional<std::int64_t> count(const JSONValue* value) {
    const auto number = value ? value->asInt() : std::nullopt;
    return number && *number >= 0 ? number : std::nullopt;
}

// The Content-Length of a response's headers (named in any case), when it is one decimal number.
std::optional<std::int64_t> contentLength(const JSONValue* headers) {
    if (!headers || !headers->asObject()) {
        return std::nullopt;
    }
    for (const auto& [name, value] : *headers->asObject()) {
        if (lowered(name) != "content-length" || !value.asString()) {
            continue;
        }
        const std::string& given = *value.asString();
        if (given.empty() || given.size() > 18 ||
            given.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return std::stoll(given);
    }
    return std::nullopt;
}

std::optional<std::string> sourceOf(const JSONValue* url) {
    const auto given = text(url);
    return given ? std::optional(CDPEvents::shortURL(*given)) : std::nullopt;
}
} // namespace cdpEventsDetail

std::string CDPEvents::describe(const JSONValue& value) {
    using cdpEventsDetail::text;
    if (const auto unserializable = text(value["unserializableValue"])) {
        return *unserializable;
    }
    const auto type = text(value["type"]);
    if (type == "string") {
        return text(value["value"]).value_or("");
    }
    if (type == "undefined") {
        return "undefined";
    }
    if (type == "number" || type == "boolean" || type == "bigint") {
        if (const JSONValue* inner = value["value"]) {
            return inner->encoded();
        }
        return text(value["description"]).value_or("");
    }
    if (type == "object" && text(value["subtype"]) == "null") {
        return "null";
    }
    const JSONValue* properties = cdpEventsDetail::member(value["preview"], "properties");
    if (properties && properties->asArray()) {
        const bool arrayLike = text(value["subtype"]) == "array";
        std::string out(arrayLike ? "[" : "{");
        bool first = true;
        const auto add = [&](const std::string& item) {
            out += first ? "" : ", ";
            out += item;
            first = false;
        };
        for (const JSONValue& property : *properties->asArray()) {
            const std::string shown = text(property["value"]).value_or("");
            std::string item = text(property["type"]) == "string" ? "\"" + shown + "\"" : shown;
            add(arrayLike ? item : text(property["name"]).value_or("") + ": " + item);
        }
        const JSONValue* overflow = (*value["preview"])["overflow"];
        if (overflow && overflow->asBool() == true) {
            add("\u2026");
        }
        return out + (arrayLike ? "]" : "}");
    }
    if (const auto description = text(value["description"])) {
        return *description;
    }
    return text(value["className"]).value_or("");
}

std::string CDPEvents::exceptionText(const JSONValue& details) {
    const std::string head = cdpEventsDetail::text(details["text"]).value_or("Uncaught");
    const JSONValue* exception = details["exception"];
    if (!exception) {
        return head;
    }
    std::string core;
    const auto description = cdpEventsDetail::text((*exception)["description"]);
    const auto lines = description ? webText::lines(*description) : std::vector<std::string_view>{};
    core = lines.empty() ? describe(*exception) : std::string(lines.front());
    return core.starts_with(head) ? core : head + " " + core;
}

ControlWebLevel CDPEvents::level(const std::optional<std::string>& name) {
    if (name == "error" || name == "assert") {
        return ControlWebLevel::error;
    }
    if (name == "warning" || name == "warn") {
        return ControlWebLevel::warning;
    }
    if (name == "debug" || name == "verbose") {
        return ControlWebLevel::debug;
    }
    return ControlWebLevel::info;
}

std::string CDPEvents::shortURL(std::string_view url) {
    if (url.starts_with("data:")) {
        return std::string(url.substr(0, url.find_first_of(",;"))) + ",\u2026";
    }
    return webText::cut(url, urlLimit);
}

std::optional<ControlWebConsoleEntry> CDPEvents::console(std::string_view method, const JSONValue& params) {
    using cdpEventsDetail::member;
    using cdpEventsDetail::text;
    ControlWebConsoleEntry entry;
    if (method == "Runtime.consoleAPICalled") {
        std::string joined;
        if (const JSONValue* args = params["args"]; args && args->asArray()) {
            bool first = true;
            for (const JSONValue& argument : *args->asArray()) {
                joined += (first ? "" : " ") + describe(argument);
                first = false;
            }
        }
        const JSONValue* frames = member(params["stackTrace"], "callFrames");
        const JSONValue* frame = frames && frames->asArray() && !frames->asArray()->empty()
                                     ? &frames->asArray()->front()
                                     : nullptr;
        entry.level = level(text(params["type"]));
        entry.text = webText::cut(joined, consoleTextLimit);
        entry.source = cdpEventsDetail::sourceOf(member(frame, "url"));
        entry.line = cdpEventsDetail::lineOf(member(frame, "lineNumber"));
        entry.atMilliseconds = cdpEventsDetail::milliseconds(params["timestamp"]);
        return entry;
    }
    if (method == "Runtime.exceptionThrown") {
        const JSONValue* details = params["exceptionDetails"];
        if (!details) {
            return std::nullopt;
        }
        entry.level = ControlWebLevel::error;
        entry.text = webText::cut(exceptionText(*details), consoleTextLimit);
        entry.source = cdpEventsDetail::sourceOf((*details)["url"]);
        entry.line = cdpEventsDetail::lineOf((*details)["lineNumber"]);
        entry.atMilliseconds = cdpEventsDetail::milliseconds(params["timestamp"]);
        return entry;
    }
    if (method == "Log.entryAdded") {
        const JSONValue* logged = params["entry"];
        const auto said = text(member(logged, "text"));
        if (!said) {
            return std::nullopt;
        }
        entry.level = level(text((*logged)["level"]));
        entry.text = webText::cut(*said, consoleTextLimit);
        entry.source = cdpEventsDetail::sourceOf((*logged)["url"]);
        entry.line = cdpEventsDetail::lineOf((*logged)["lineNumber"]);
        entry.atMilliseconds = cdpEventsDetail::milliseconds((*logged)["timestamp"]);
        return entry;
    }
    return std::nullopt;
}

std::optional<CDPEvents::Network> CDPEvents::network(std::string_view method, const JSONValue& params) {
    using cdpEventsDetail::member;
    using cdpEventsDetail::text;
    const auto id = text(params["requestId"]);
    if (!id) {
        return std::nullopt;
    }
    const JSONValue* stamp = params["timestamp"];
    const double at = stamp && stamp->asDouble() ? *stamp->asDouble() : 0;
    const auto type = text(params["type"]);
    const auto loweredType = type ? std::optional(cdpEventsDetail::lowered(*type)) : std::nullopt;
    if (method == "Network.requestWillBeSent") {
        const JSONValue* request = params["request"];
        const auto url = text(member(request, "url"));
        if (!url) {
            return std::nullopt;
        }
        ControlWebRequest record;
        record.method = text((*request)["method"]).value_or("GET");
        record.url = shortURL(*url);
        record.type = loweredType;
        const JSONValue* redirect = member(params["redirectResponse"], "status");
        return Started{*id, std::move(record), at, redirect ? redirect->asInt() : std::nullopt};
    }
    if (method == "Network.responseReceived") {
        const JSONValue* response = params["response"];
        const JSONValue* status = member(response, "status");
        if (!status || !status->asInt()) {
            return std::nullopt;
        }
        return Response{*id,
                        *status->asInt(),
                        text((*response)["mimeType"]),
                        loweredType,
                        cdpEventsDetail::contentLength((*response)["headers"]),
                        cdpEventsDetail::count((*response)["encodedDataLength"]).value_or(0),
                        at};
    }
    if (method == "Network.dataReceived") {
        // The bytes as they came over the wire, which is what Content-Length counts.
        const auto bytes = cdpEventsDetail::count(params["encodedDataLength"]);
        return bytes ? std::optional<Network>(Received{*id, *bytes, at}) : std::nullopt;
    }
    if (method == "Network.loadingFinished") {
        const JSONValue* length = params["encodedDataLength"];
        return Finished{*id, length ? length->asInt() : std::nullopt, at};
    }
    if (method == "Network.loadingFailed") {
        const JSONValue* canceled = params["canceled"];
        if (canceled && canceled->asBool() == true) {
            return Failed{*id, "canceled", at};
        }
        std::string reason = "failed";
        if (const auto blocked = text(params["blockedReason"])) {
            reason = "blocked: " + *blocked;
        } else if (const auto error = text(params["errorText"])) {
            reason = *error;
        }
        return Failed{*id, webText::cut(reason, failureLimit), at};
    }
    return std::nullopt;
}

ControlWebValue CDPEvents::evaluation(const JSONValue& reply) {
    using cdpEventsDetail::text;
    if (const JSONValue* thrown = reply["exceptionDetails"]) {
        throw ControlError::failed("The page threw: " + webText::cut(exceptionText(*thrown), exceptionLimit));
    }
    static const JSONValue noMembers = JSONObject{};
    const JSONValue* given = reply["result"];
    const JSONValue& object = given && given->asObject() ? *given : noMembers;
    const std::string type =
        text(object["subtype"]) == "null" ? "null" : text(object["type"]).value_or("undefined");
    if (const JSONValue* value = object["value"]) {
        return {type, *value};
    }
    if (const JSONValue* unserializable = object["unserializableValue"]) {
        return {type, *unserializable};
    }
    if (type == "undefined") {
        return {type, JSONValue()};
    }
    if (const JSONValue* description = object["description"]) {
        return {type, *description};
    }
    return {type, JSONValue()};
}

std::optional<JSONValue> CDPEvents::fullPageClip(const JSONValue& reply) {
    const JSONValue* size = reply["cssContentSize"];
    if (!size) {
        size = reply["contentSize"];
    }
    if (!size) {
        return std::nullopt;
    }
    const JSONValue* width = (*size)["width"];
    const JSONValue* height = (*size)["height"];
    const auto w = width ? width->asDouble() : std::nullopt;
    const auto h = height ? height->asDouble() : std::nullopt;
    if (!w || !h || !(*w > 0) || !(*h > 0)) {
        return std::nullopt;
    }
    return JSONValue(
        JSONObject{{"x", 0}, {"y", 0}, {"width", *w}, {"height", std::min(*h, clipHeightCap)}, {"scale", 1}});
}

} // namespace obrisk
