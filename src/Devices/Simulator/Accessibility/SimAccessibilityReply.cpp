#include "Devices/Simulator/Accessibility/SimAccessibilityReply.h"

#include "Devices/Simulator/Accessibility/SimAXJSON.h"

#include <algorithm>

namespace obrisk {

namespace {

ControlError readSimAXControlError(SimAXJSONReader& in) {
    // Exactly one member, named after the case, holding {"_0": message}.
    in.beginObject();
    std::string key;
    std::optional<ControlError> error;
    int members = 0;
    while (in.nextMember(key)) {
        ++members;
        std::size_t kind = 0;
        while (kind < ControlError::kindTexts.size() && ControlError::kindTexts[kind] != key) {
            ++kind;
        }
        if (kind == ControlError::kindTexts.size()) {
            in.skipValue();
            continue;
        }
        std::optional<std::string> message;
        in.beginObject();
        std::string inner;
        while (in.nextMember(inner)) {
            if (inner == "_0") {
                message = in.readString();
            } else {
                in.skipValue();
            }
        }
        if (!message) {
            in.fail(std::string("the error case \"") + key + "\" needs \"_0\"");
        }
        error = ControlError(static_cast<ControlError::Kind>(kind), *message);
    }
    if (members != 1 || !error) {
        in.fail("Invalid number of keys found, expected one.");
    }
    return *error;
}

void writeSimAXControlError(std::string& out, const ControlError& error) {
    out += "{\"";
    out += error.kindText();
    out += "\":{\"_0\":";
    SimAXJSONWriter::appendString(out, error.reason());
    out += "}}";
}

} // namespace

std::string SimAccessibilityReply::line() const {
    std::string out = "{\"id\":";
    SimAXJSONWriter::appendUnsigned(out, id);
    out += ",\"readings\":[";
    out.reserve(out.size() + readings.size() * 160);
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        readings[i].write(out);
    }
    out += ']';
    if (rootFrame) {
        out += ",\"rootFrame\":";
        writeSimAXRect(out, *rootFrame);
    }
    if (bundle) {
        out += ",\"bundle\":";
        SimAXJSONWriter::appendString(out, *bundle);
    }
    if (error) {
        out += ",\"error\":";
        writeSimAXControlError(out, *error);
    }
    out += "}\n";
    return out;
}

SimAccessibilityReply SimAccessibilityReply::decode(std::string_view text) {
    SimAXJSONReader in(text);
    SimAccessibilityReply reply;
    bool haveId = false;
    bool haveReadings = false;
    in.beginObject();
    std::string_view key;
    while (in.nextMember(key)) {
        if (key == "id") {
            reply.id = in.readUnsigned();
            haveId = true;
        } else if (key == "readings") {
            reply.readings.clear();
            // A reading takes at least 90 bytes of the line (most of our own 110 to 200): room for
            // as many as the line can hold, so that the list never moves while it fills.
            reply.readings.reserve(std::min(text.size() / 90, maxReadings));
            in.beginArray();
            while (in.nextElement()) {
                reply.readings.push_back(SimAX::Reading::read(in));
            }
            haveReadings = true;
        } else if (key == "rootFrame") {
            reply.rootFrame = in.readNull() ? std::nullopt : std::optional<SimAXRect>(readSimAXRect(in));
        } else if (key == "bundle") {
            reply.bundle = in.readNull() ? std::nullopt : std::optional<std::string>(in.readString());
        } else if (key == "error") {
            reply.error =
                in.readNull() ? std::nullopt : std::optional<ControlError>(readSimAXControlError(in));
        } else {
            in.skipValue();
        }
    }
    in.finish();
    if (!haveId) {
        in.fail("a reply needs \"id\"");
    }
    if (!haveReadings) {
        in.fail("a reply needs \"readings\"");
    }
    return reply;
}

const char* SimAccessibilityReply::unrelatedResponse() noexcept {
    return "The simulator accessibility worker returned an unrelated response.";
}

const char* SimAccessibilityReply::invalidTree() noexcept {
    return "The simulator accessibility worker returned an invalid tree.";
}

void SimAccessibilityReply::check(std::uint64_t queryId) const {
    if (id != queryId) {
        throw ControlError::failed(unrelatedResponse());
    }
    if (readings.size() > maxReadings) {
        throw ControlError::failed(invalidTree());
    }
    const auto count = static_cast<std::int64_t>(readings.size());
    for (const SimAX::Reading& reading : readings) {
        for (std::int64_t child : reading.children) {
            if (child < 0 || child >= count) {
                throw ControlError::failed(invalidTree());
            }
        }
    }
}

} // namespace obrisk
