#include "App/Panels/Logs/LogMutes.h"

#include "Runtime/JSONValue.h"
#include "Runtime/Settings.h"

#include <stdexcept>

namespace obrisk {

namespace {

const std::string& requiredString(const JSONValue& object, std::string_view name) {
    const JSONValue* member = object[name];
    const std::string* text = member != nullptr ? member->asString() : nullptr;
    if (text == nullptr) {
        throw std::invalid_argument("missing text " + std::string(name));
    }
    return *text;
}

const JSONArray& requiredArray(const JSONValue& object, std::string_view name) {
    const JSONValue* member = object[name];
    const JSONArray* list = member != nullptr ? member->asArray() : nullptr;
    if (list == nullptr) {
        throw std::invalid_argument("missing list " + std::string(name));
    }
    return *list;
}

std::string storeKey(std::string_view device) {
    return std::string(LogMuteStore::keyPrefix) + std::string(device);
}

} // namespace

std::string LogMuteSet::toJSONText() const {
    JSONArray names;
    for (const std::string& name : processes) {
        names.emplace_back(name);
    }
    JSONArray kinds;
    for (const Pattern& pattern : patterns) {
        kinds.emplace_back(JSONValue::object(
            {{"process", pattern.process}, {"key", pattern.key}, {"sample", pattern.sample}}));
    }
    return JSONValue::object(
               {{"processes", JSONValue(std::move(names))}, {"patterns", JSONValue(std::move(kinds))}})
        .encoded();
}

LogMuteSet LogMuteSet::fromJSONText(std::string_view text) {
    JSONValue root = JSONValue::parse(text);
    if (root.asObject() == nullptr) {
        throw std::invalid_argument("not an object");
    }
    LogMuteSet mutes;
    for (const JSONValue& name : requiredArray(root, "processes")) {
        const std::string* text = name.asString();
        if (text == nullptr) {
            throw std::invalid_argument("a muted source is not text");
        }
        mutes.processes.insert(*text);
    }
    for (const JSONValue& pattern : requiredArray(root, "patterns")) {
        if (pattern.asObject() == nullptr) {
            throw std::invalid_argument("a muted pattern is not an object");
        }
        mutes.patterns.insert(Pattern{requiredString(pattern, "process"), requiredString(pattern, "key"),
                                      requiredString(pattern, "sample")});
    }
    return mutes;
}

LogMuteSet LogMuteStore::load(std::string_view device) const {
    std::optional<std::string> text = settings_->string(storeKey(device));
    if (!text) {
        return {};
    }
    try {
        return LogMuteSet::fromJSONText(*text);
    } catch (const std::exception&) {
        return {};
    }
}

void LogMuteStore::save(const LogMuteSet& mutes, std::string_view device) const {
    if (mutes.isEmpty()) {
        settings_->remove(storeKey(device));
        return;
    }
    settings_->setValue(storeKey(device), mutes.toJSONText());
}

} // namespace obrisk
