#include "Devices/Web/DevToolsTarget.h"

#include "Devices/Web/DevToolsSocket.h"
#include "Devices/Web/WebText.h"
#include "Runtime/JSONValue.h"

#include <algorithm>

namespace obrisk {

namespace devToolsTargetDetail {
std::optional<JSONValue> parsed(std::string_view text) {
    try {
        return JSONValue::parse(text);
    } catch (const JSONParseError&) {
        return std::nullopt;
    }
}

std::string textOf(const JSONValue& object, std::string_view key) {
    const JSONValue* member = object[key];
    return member && member->asString() ? *member->asString() : std::string();
}

// Whether the page shows, and whether it is empty, from the "description" a web view's socket
// writes as a JSON text.
void readDescription(const JSONValue& element, DevToolsTarget& target) {
    const JSONValue* description = element["description"];
    if (!description || !description->asString()) {
        return;
    }
    const auto inner = parsed(*description->asString());
    if (!inner || !inner->asObject()) {
        return;
    }
    const JSONValue* empty = (*inner)["empty"];
    target.isEmpty = empty && empty->asBool() ? *empty->asBool() : false;
    const JSONValue* attached = (*inner)["attached"];
    if (!attached || !attached->asBool()) {
        return;
    }
    if (!*attached->asBool()) {
        target.visible = false;
        return;
    }
    const JSONValue* visible = (*inner)["visible"];
    target.visible = visible && visible->asBool() ? *visible->asBool() : true;
}
} // namespace devToolsTargetDetail

bool DevToolsTarget::isValidID(std::string_view id) noexcept {
    if (id.empty() || id.size() > 128) {
        return false;
    }
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

std::vector<DevToolsTarget> DevToolsTarget::parse(std::string_view list) {
    std::vector<DevToolsTarget> out;
    const auto root = devToolsTargetDetail::parsed(list);
    if (!root || !root->asArray()) {
        return out;
    }
    for (const JSONValue& element : *root->asArray()) {
        const JSONValue* id = element["id"];
        const JSONValue* type = element["type"];
        if (!id || !id->asString() || !isValidID(*id->asString()) || !type || !type->asString() ||
            *type->asString() != "page") {
            continue;
        }
        DevToolsTarget target;
        target.id = *id->asString();
        target.type = "page";
        target.title = webText::cut(devToolsTargetDetail::textOf(element, "title"), 300);
        target.url = webText::cut(devToolsTargetDetail::textOf(element, "url"), 2000);
        devToolsTargetDetail::readDescription(element, target);
        out.push_back(std::move(target));
    }
    return out;
}

DevToolsTarget::Version DevToolsTarget::parseVersion(std::string_view version) {
    Version out;
    const auto root = devToolsTargetDetail::parsed(version);
    if (!root) {
        return out;
    }
    if (const JSONValue* browser = (*root)["Browser"]; browser && browser->asString()) {
        out.engine = webText::cut(*browser->asString(), 80);
    }
    if (const JSONValue* package = (*root)["Android-Package"]; package && package->asString()) {
        out.package = webText::cut(*package->asString(), 128);
    }
    return out;
}

std::optional<DevToolsPageID> DevToolsPageID::parse(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto socket = text.substr(0, slash);
    const auto target = text.substr(slash + 1);
    if (!DevToolsSocket::isValid(socket) || !DevToolsTarget::isValidID(target)) {
        return std::nullopt;
    }
    return DevToolsPageID{std::string(socket), std::string(target)};
}

} // namespace obrisk
