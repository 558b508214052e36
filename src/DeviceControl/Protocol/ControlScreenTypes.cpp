#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include "Runtime/JSONCoding.h"

#include <cmath>

namespace obrisk {

double roundedToFourDecimals(double value) noexcept {
    // std::round takes halves away from zero, never to even.
    return std::round(value * 10000) / 10000;
}

JSONValue UnitPoint::json() const {
    return JSONValue(JSONObject{{"x", roundedToFourDecimals(x)}, {"y", roundedToFourDecimals(y)}});
}

JSONValue UnitPoint::toJSON() const {
    return JSONValue(JSONObject{{"x", x}, {"y", y}});
}

UnitPoint UnitPoint::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    return {reader.number("x"), reader.number("y")};
}

JSONValue UnitRect::toJSON() const {
    return JSONValue(JSONObject{{"x", x}, {"y", y}, {"width", width}, {"height", height}});
}

UnitRect UnitRect::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    return {reader.number("x"), reader.number("y"), reader.number("width"), reader.number("height")};
}

namespace {

void putOptional(JSONObject& out, const char* key, const std::optional<std::string>& value) {
    if (value) {
        out.emplace(key, *value);
    }
}

} // namespace

JSONValue ControlNode::toJSON() const {
    JSONObject out{{"ref", ref},         {"role", role},       {"frame", frame.toJSON()},
                   {"enabled", enabled}, {"focused", focused}, {"interactive", interactive}};
    putOptional(out, "label", label);
    putOptional(out, "value", value);
    putOptional(out, "id", id);
    putOptional(out, "nativeClass", nativeClass);
    JSONArray list;
    list.reserve(children.size());
    for (const auto& child : children) {
        list.push_back(child.toJSON());
    }
    out.emplace("children", std::move(list));
    return JSONValue(std::move(out));
}

ControlNode ControlNode::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    ControlNode node;
    node.ref = reader.string("ref");
    node.role = reader.string("role");
    node.label = reader.optionalString("label");
    node.value = reader.optionalString("value");
    node.id = reader.optionalString("id");
    node.nativeClass = reader.optionalString("nativeClass");
    node.frame = reader.decode<UnitRect>("frame");
    node.enabled = reader.boolean("enabled");
    node.focused = reader.boolean("focused");
    node.interactive = reader.boolean("interactive");
    node.children = reader.decodeArray<ControlNode>("children");
    return node;
}

JSONValue ControlSelector::toJSON() const {
    JSONObject out;
    putOptional(out, "ref", ref);
    putOptional(out, "id", id);
    putOptional(out, "text", text);
    putOptional(out, "role", role);
    putOptional(out, "nativeClass", nativeClass);
    if (index) {
        out.emplace("index", *index);
    }
    return JSONValue(std::move(out));
}

ControlSelector ControlSelector::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    return {reader.optionalString("ref"),         reader.optionalString("id"),
            reader.optionalString("text"),        reader.optionalString("role"),
            reader.optionalString("nativeClass"), reader.optionalInteger("index")};
}

} // namespace obrisk

std::size_t std::hash<obrisk::UnitPoint>::operator()(const obrisk::UnitPoint& point) const noexcept {
    return obrisk::hashFields(point.x, point.y);
}

std::size_t std::hash<obrisk::UnitRect>::operator()(const obrisk::UnitRect& rect) const noexcept {
    return obrisk::hashFields(rect.x, rect.y, rect.width, rect.height);
}

std::size_t std::hash<obrisk::ControlNode>::operator()(const obrisk::ControlNode& node) const noexcept {
    std::size_t seed =
        obrisk::hashFields(node.ref, node.role, node.label, node.value, node.id, node.nativeClass, node.frame,
                           node.enabled, node.focused, node.interactive);
    obrisk::hashCombine(seed, node.children.size());
    for (const auto& child : node.children) {
        obrisk::hashCombine(seed, (*this)(child));
    }
    return seed;
}

std::size_t
std::hash<obrisk::ControlSelector>::operator()(const obrisk::ControlSelector& selector) const noexcept {
    return obrisk::hashFields(selector.ref, selector.id, selector.text, selector.role, selector.nativeClass,
                              selector.index);
}
