#include "Devices/Simulator/Accessibility/SimAccessibilityQuery.h"

#include "Devices/Simulator/Accessibility/SimAXJSON.h"

#include <array>
#include <cstddef>
#include <limits>

namespace obrisk {

namespace {

constexpr std::array<std::string_view, 4> simAXQueryKinds{"tree", "geometry", "foreground", "application"};

} // namespace

std::string_view SimAccessibilityQuery::kindName(Kind kind) noexcept {
    return simAXQueryKinds[static_cast<std::size_t>(kind)];
}

std::string SimAccessibilityQuery::line() const {
    std::string out = "{\"id\":";
    SimAXJSONWriter::appendUnsigned(out, id);
    out += ",\"kind\":\"";
    out += kindName(kind);
    out += '"';
    if (pid) {
        out += ",\"pid\":";
        SimAXJSONWriter::appendInteger(out, *pid);
    }
    if (prepareAccessibility) {
        out += *prepareAccessibility ? ",\"prepareAccessibility\":true" : ",\"prepareAccessibility\":false";
    }
    out += "}\n";
    return out;
}

SimAccessibilityQuery SimAccessibilityQuery::decode(std::string_view text) {
    SimAXJSONReader in(text);
    SimAccessibilityQuery query;
    bool haveId = false;
    bool haveKind = false;
    in.beginObject();
    std::string key;
    while (in.nextMember(key)) {
        if (key == "id") {
            query.id = in.readUnsigned();
            haveId = true;
        } else if (key == "kind") {
            std::string name = in.readString();
            std::size_t kind = 0;
            while (kind < simAXQueryKinds.size() && simAXQueryKinds[kind] != name) {
                ++kind;
            }
            if (kind == simAXQueryKinds.size()) {
                in.fail("unknown query kind");
            }
            query.kind = static_cast<Kind>(kind);
            haveKind = true;
        } else if (key == "pid") {
            if (in.readNull()) {
                query.pid.reset();
            } else {
                std::int64_t pid = in.readInteger();
                if (pid < std::numeric_limits<std::int32_t>::min() ||
                    pid > std::numeric_limits<std::int32_t>::max()) {
                    in.fail("pid out of range");
                }
                query.pid = static_cast<std::int32_t>(pid);
            }
        } else if (key == "prepareAccessibility") {
            if (in.readNull()) {
                query.prepareAccessibility.reset();
            } else {
                query.prepareAccessibility = in.readBool();
            }
        } else {
            in.skipValue();
        }
    }
    in.finish();
    if (!haveId) {
        in.fail("a query needs \"id\"");
    }
    if (!haveKind) {
        in.fail("a query needs \"kind\"");
    }
    return query;
}

} // namespace obrisk
