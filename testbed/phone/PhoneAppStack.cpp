/*
 * Looks apps up by bundle ID, tells what the front one shows, and turns an installed app's JSON
 * into scene items. `front` holds a bundle ID that is also the key into `running`, and the two can
 * disagree, so the readers cope with a front app that has no running entry. Parsing touches none
 * of that state: it returns a scene by value and replaces or drops what it can't read instead of
 * reporting an error.
 */
#include "PhoneAppStack.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace obrisk::testbed {

// Built-ins are searched first, so they win when an installed app has the same ID. The caller gets
// a copy.
std::optional<PhoneAppInfo> PhoneAppStack::find(const std::string& bundleID) const {
    for (const auto* list : {&builtIns, &installed}) {
        for (const auto& candidate : *list) {
            if (candidate.bundleID == bundleID) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

std::vector<PhoneAppInfo> PhoneAppStack::all() const {
    std::vector<PhoneAppInfo> apps = builtIns;
    apps.insert(apps.end(), installed.begin(), installed.end());
    return apps;
}

PhoneRunningApp* PhoneAppStack::frontApp() {
    if (!front) {
        return nullptr;
    }
    auto found = running.find(*front);
    return found == running.end() ? nullptr : &found->second;
}

std::string PhoneAppStack::page() const {
    if (!front) {
        return {};
    }
    auto found = running.find(*front);
    // `back()` needs at least one page. A running app starts with "root", so code that pops pages
    // must leave one.
    return found == running.end() ? std::string("root") : found->second.pages.back();
}

bool PhoneAppStack::scrolledPast(const std::string& key, double distance) {
    auto* current = frontApp();
    if (!current) {
        return false;
    }
    auto found = current->scroll.find(key);
    // A list without an entry counts as not scrolled, and an offset equal to `distance` is not
    // past it.
    return found != current->scroll.end() && found->second > distance;
}

PhoneSceneApp phoneParseScene(const std::string& json, const std::string& fallbackTitle) {
    PhoneSceneApp scene;
    scene.title = fallbackTitle;
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return scene;
    }
    QJsonObject root = document.object();
    if (root.value("title").isString()) {
        scene.title = root.value("title").toString().toStdString();
    }
    for (const auto& value : root.value("elements").toArray()) {
        QJsonObject object = value.toObject();
        PhoneSceneItem item;
        item.kind = object.value("kind").toString().toStdString();
        item.id = object.value("id").toString().toStdString();
        // The first string wins, even an empty one: with both "text" and "title" present, "title"
        // is ignored.
        for (const char* field : {"text", "title", "placeholder", "label"}) {
            if (object.value(field).isString()) {
                item.text = object.value(field).toString().toStdString();
                break;
            }
        }
        item.on = object.value("on").toBool(false);
        // 9000 rows become 5000 and -3 becomes 0; a value that is no whole number gives 0.
        item.count = std::clamp(object.value("count").toInt(0), 0, 5000);
        QJsonObject action = object.value("action").toObject();
        item.setTarget = action.value("set").toString().toStdString();
        item.setText = action.value("text").toString().toStdString();
        item.logLine = action.value("log").toString().toStdString();
        if (action.value("alert").isObject()) {
            QJsonObject alertObject = action.value("alert").toObject();
            PhoneAlert alert;
            alert.title = alertObject.value("title").toString().toStdString();
            alert.message = alertObject.value("message").toString().toStdString();
            for (const auto& button : alertObject.value("buttons").toArray()) {
                alert.buttons.push_back({button.toString().toStdString(), false, false, {}});
            }
            // An alert described without buttons still gets one to answer it with.
            if (alert.buttons.empty()) {
                alert.buttons.push_back({"OK", false, true, {}});
            }
            item.alert = std::move(alert);
        }
        if (!item.kind.empty()) {
            scene.items.push_back(std::move(item));
        }
    }
    return scene;
}

} // namespace obrisk::testbed
