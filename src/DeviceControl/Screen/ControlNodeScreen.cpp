// The screen model's operations on the shared element types: the on-screen
// test, identity and signature, and the compact reply forms.

#include <cmath>
#include <functional>
#include <limits>

#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "DeviceControl/Screen/ControlNodeIdentity.h"
#include "Runtime/JSONCoding.h"

namespace obrisk {

int64_t signatureThousandths(double component) {
    const double scaled = std::round(component * 1000.0);
    if (std::isnan(scaled)) {
        return 0;
    }
    // 2^63 is the first double beyond int64; anything at or past it saturates.
    if (scaled >= 9223372036854775808.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (scaled < -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(scaled);
}

JSONValue UnitRect::json() const {
    JSONObject out;
    out["x"] = JSONValue(roundedToFourDecimals(x));
    out["y"] = JSONValue(roundedToFourDecimals(y));
    out["width"] = JSONValue(roundedToFourDecimals(width));
    out["height"] = JSONValue(roundedToFourDecimals(height));
    return out;
}

bool ControlNode::isOnScreen() const {
    if (!(frame.width > 0) || !(frame.height > 0)) {
        return false;
    }
    const double cx = frame.x + frame.width / 2;
    const double cy = frame.y + frame.height / 2;
    return cx >= 0 && cx <= 1 && cy >= 0 && cy <= 1;
}

ControlNodeIdentity ControlNode::identity() const {
    return {role, id, label, nativeClass};
}

ControlNodeSignature ControlNode::signature() const {
    return {identity(),
            value,
            enabled,
            focused,
            {signatureThousandths(frame.x), signatureThousandths(frame.y), signatureThousandths(frame.width),
             signatureThousandths(frame.height)}};
}

JSONValue ControlNode::json(bool withChildren) const {
    JSONObject out;
    out["ref"] = JSONValue(ref);
    out["role"] = JSONValue(role);
    out["frame"] = frame.json();
    if (label) {
        out["label"] = JSONValue(*label);
    }
    if (value) {
        out["value"] = JSONValue(*value);
    }
    if (id) {
        out["id"] = JSONValue(*id);
    }
    if (nativeClass) {
        out["class"] = JSONValue(*nativeClass);
    }
    if (!enabled) {
        out["enabled"] = JSONValue(false);
    }
    if (focused) {
        out["focused"] = JSONValue(true);
    }
    if (interactive) {
        out["interactive"] = JSONValue(true);
    }
    if (withChildren && !children.empty()) {
        std::vector<JSONValue> list;
        list.reserve(children.size());
        for (const ControlNode& child : children) {
            list.push_back(child.json(true));
        }
        out["children"] = JSONValue(std::move(list));
    }
    return out;
}

} // namespace obrisk

size_t std::hash<obrisk::ControlNodeIdentity>::operator()(
    const obrisk::ControlNodeIdentity& identity) const noexcept {
    return obrisk::hashFields(identity.role, identity.id, identity.label, identity.nativeClass);
}
