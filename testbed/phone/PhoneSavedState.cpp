// The phone's saved state: a JSON object of what a device keeps when it saves its memory, and the
// restore that brings the same screen back on a freshly started phone.

#include "Phone.h"
#include "PhoneImpl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace obrisk::testbed {

namespace phoneSavedStateDetail {

constexpr int version = 1;

QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

std::string plain(const QJsonValue& value) {
    return value.toString().toStdString();
}

QJsonArray textArray(const std::vector<std::string>& texts) {
    QJsonArray array;
    for (const std::string& text : texts) {
        array.append(qText(text));
    }
    return array;
}

std::vector<std::string> texts(const QJsonValue& value) {
    std::vector<std::string> result;
    for (const QJsonValue& item : value.toArray()) {
        result.push_back(plain(item));
    }
    return result;
}

} // namespace phoneSavedStateDetail

std::string Phone::savedState() const {
    namespace D = phoneSavedStateDetail;
    const Impl& s = *impl_;
    QJsonObject state;
    state["version"] = D::version;
    state["orientation"] = static_cast<int>(s.orientation);
    state["appearance"] = static_cast<int>(s.appearance);
    state["contentSize"] = D::qText(s.contentSize);
    state["contrast"] = s.contrast;
    state["pasteboard"] = D::qText(s.pasteboard);
    state["volume"] = s.volume;
    QJsonObject switches, texts;
    for (const auto& [key, on] : s.switches) {
        switches[D::qText(key)] = on;
    }
    for (const auto& [key, text] : s.texts) {
        texts[D::qText(key)] = D::qText(text);
    }
    state["switches"] = switches;
    state["texts"] = texts;
    QJsonArray basket;
    for (int item : s.basket) {
        basket.append(item);
    }
    state["basket"] = basket;
    state["alertAnswer"] = D::qText(s.alertAnswer);
    state["safariURL"] = D::qText(s.safariURL);
    QJsonObject running;
    for (const auto& [bundleID, app] : s.running) {
        QJsonObject scroll;
        for (const auto& [key, offset] : app.scroll) {
            scroll[D::qText(key)] = offset;
        }
        running[D::qText(bundleID)] = QJsonObject{{"pages", D::textArray(app.pages)}, {"scroll", scroll}};
    }
    state["running"] = running;
    state["recents"] = D::textArray(s.recents);
    if (s.front) {
        state["front"] = D::qText(*s.front);
    }
    if (s.focus) {
        state["focus"] = D::qText(*s.focus);
        state["caret"] = static_cast<qint64>(s.caret);
    }
    return QJsonDocument(state).toJson(QJsonDocument::Compact).toStdString();
}

bool Phone::restoreState(const std::string& saved) {
    namespace D = phoneSavedStateDetail;
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(saved), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        document.object()["version"].toInt() != D::version) {
        return false;
    }
    const QJsonObject state = document.object();
    Impl& s = *impl_;
    s.touch = PhoneTouchState{};
    s.orientation = static_cast<PhoneOrientation>(std::clamp(state["orientation"].toInt(), 0, 3));
    s.appearance = state["appearance"].toInt() == 1 ? PhoneAppearance::dark : PhoneAppearance::light;
    s.contentSize = state["contentSize"].toString("large").toStdString();
    s.contrast = state["contrast"].toBool();
    s.pasteboard = D::plain(state["pasteboard"]);
    s.volume = std::clamp(state["volume"].toInt(s.volume), 0, 16);
    s.switches.clear();
    const QJsonObject switches = state["switches"].toObject();
    for (auto it = switches.begin(); it != switches.end(); ++it) {
        s.switches[it.key().toStdString()] = it.value().toBool();
    }
    s.texts.clear();
    const QJsonObject texts = state["texts"].toObject();
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        s.texts[it.key().toStdString()] = D::plain(it.value());
    }
    s.basket.clear();
    for (const QJsonValue& item : state["basket"].toArray()) {
        s.basket.insert(item.toInt());
    }
    s.alertAnswer = D::plain(state["alertAnswer"]);
    s.safariURL = state["safariURL"].toString(D::qText(s.safariURL)).toStdString();

    // The saved apps run again, as new processes with the pages they showed; what runs now and was
    // not running then ends.
    const QJsonObject running = state["running"].toObject();
    std::vector<std::string> ending;
    for (const auto& [bundleID, app] : s.running) {
        if (!running.contains(D::qText(bundleID))) {
            ending.push_back(bundleID);
        }
    }
    for (const std::string& bundleID : ending) {
        if (s.config.host) {
            s.config.host->stopApp(bundleID);
        }
        s.running.erase(bundleID);
    }
    s.front.reset();
    s.focus.reset();
    for (auto it = running.begin(); it != running.end(); ++it) {
        const std::string bundleID = it.key().toStdString();
        if (!s.app(bundleID)) {
            continue;
        }
        PhoneRunningApp restored;
        auto now = s.running.find(bundleID);
        restored.pid = now != s.running.end() ? now->second.pid
                       : s.config.host        ? s.config.host->startApp(bundleID)
                                              : 0;
        if (restored.pid <= 0) {
            continue;
        }
        const QJsonObject app = it.value().toObject();
        restored.pages = D::texts(app["pages"]);
        if (restored.pages.empty()) {
            restored.pages = {"root"};
        }
        const QJsonObject scroll = app["scroll"].toObject();
        for (auto offset = scroll.begin(); offset != scroll.end(); ++offset) {
            restored.scroll[offset.key().toStdString()] = offset.value().toDouble();
        }
        s.running[bundleID] = std::move(restored);
    }
    s.recents.clear();
    for (const std::string& bundleID : D::texts(state["recents"])) {
        if (s.running.contains(bundleID)) {
            s.recents.push_back(bundleID);
        }
    }
    if (std::string front = D::plain(state["front"]); s.running.contains(front)) {
        s.front = front;
        if (state.contains("focus")) {
            s.focus = D::plain(state["focus"]);
            s.caret = static_cast<std::size_t>(std::max<qint64>(0, state["caret"].toInteger()));
            s.selection.reset();
            s.shift = s.texts[*s.focus].empty();
        }
    }
    s.changed();
    return true;
}

} // namespace obrisk::testbed
