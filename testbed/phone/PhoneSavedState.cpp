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

// restoreState refuses a save with another number, or with none, since a missing one reads as 0.
// Raise it when a saved key changes its meaning.
constexpr int version = 1;

QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

// A value that is missing or not a string gives an empty string.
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

// Anything but an array gives an empty list, which restoreState relies on for missing keys.
std::vector<std::string> texts(const QJsonValue& value) {
    std::vector<std::string> result;
    for (const QJsonValue& item : value.toArray()) {
        result.push_back(plain(item));
    }
    return result;
}

} // namespace phoneSavedStateDetail

// Orientation and appearance are written as their enum numbers, so the order of those enums is
// part of the format. Process ids and the selection are not written; a restore finds or starts the
// processes itself.
std::string Phone::savedState() const {
    namespace D = phoneSavedStateDetail;
    const Impl& s = *impl_;
    QJsonObject state;
    state["version"] = D::version;
    state["orientation"] = static_cast<int>(s.device.orientation);
    state["appearance"] = static_cast<int>(s.device.appearance);
    state["contentSize"] = D::qText(s.device.contentSize);
    state["contrast"] = s.device.contrast;
    state["pasteboard"] = D::qText(s.device.pasteboard);
    state["volume"] = s.device.volume;
    QJsonObject switches, texts;
    for (const auto& [key, on] : s.contents.switches) {
        switches[D::qText(key)] = on;
    }
    for (const auto& [key, text] : s.contents.texts) {
        texts[D::qText(key)] = D::qText(text);
    }
    state["switches"] = switches;
    state["texts"] = texts;
    QJsonArray basket;
    for (int item : s.contents.basket) {
        basket.append(item);
    }
    state["basket"] = basket;
    state["alertAnswer"] = D::qText(s.contents.alertAnswer);
    state["safariURL"] = D::qText(s.contents.safariURL);
    QJsonObject running;
    for (const auto& [bundleID, app] : s.apps.running) {
        QJsonObject scroll;
        for (const auto& [key, offset] : app.scroll) {
            scroll[D::qText(key)] = offset;
        }
        running[D::qText(bundleID)] = QJsonObject{{"pages", D::textArray(app.pages)}, {"scroll", scroll}};
    }
    state["running"] = running;
    state["recents"] = D::textArray(s.apps.recents);
    // Front and focus are written only when set; restoreState takes a missing "focus" to mean that
    // no field had it.
    if (s.apps.front) {
        state["front"] = D::qText(*s.apps.front);
    }
    if (s.editor.focus) {
        state["focus"] = D::qText(*s.editor.focus);
        state["caret"] = static_cast<qint64>(s.editor.caret);
    }
    return QJsonDocument(state).toJson(QJsonDocument::Compact).toStdString();
}

// Returns false before touching any state when the text is not a JSON object of this version.
// After that it does not fail: missing keys fall back to defaults or, as with the volume, to the
// present value, and an app that cannot start is left out.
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
    // Drops a touch in progress, which belongs to the screen being replaced.
    s.touch = PhoneTouchState{};
    // Clamped before the cast so that the number names one of the four orientations: 7 becomes 3,
    // -1 becomes 0.
    s.device.orientation = static_cast<PhoneOrientation>(std::clamp(state["orientation"].toInt(), 0, 3));
    s.device.appearance = state["appearance"].toInt() == 1 ? PhoneAppearance::dark : PhoneAppearance::light;
    s.device.contentSize = state["contentSize"].toString("large").toStdString();
    s.device.contrast = state["contrast"].toBool();
    s.device.pasteboard = D::plain(state["pasteboard"]);
    s.device.volume = std::clamp(state["volume"].toInt(s.device.volume), 0, 16);
    s.contents.switches.clear();
    const QJsonObject switches = state["switches"].toObject();
    for (auto it = switches.begin(); it != switches.end(); ++it) {
        s.contents.switches[it.key().toStdString()] = it.value().toBool();
    }
    s.contents.texts.clear();
    const QJsonObject texts = state["texts"].toObject();
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        s.contents.texts[it.key().toStdString()] = D::plain(it.value());
    }
    s.contents.basket.clear();
    for (const QJsonValue& item : state["basket"].toArray()) {
        s.contents.basket.insert(item.toInt());
    }
    s.contents.alertAnswer = D::plain(state["alertAnswer"]);
    s.contents.safariURL = state["safariURL"].toString(D::qText(s.contents.safariURL)).toStdString();

    // The saved apps run again, as new processes with the pages they showed; what runs now and was
    // not running then ends.
    const QJsonObject running = state["running"].toObject();
    // Collected first and ended afterwards, because erasing from the map inside the loop over it
    // would invalidate the loop's iterator.
    std::vector<std::string> ending;
    for (const auto& [bundleID, app] : s.apps.running) {
        if (!running.contains(D::qText(bundleID))) {
            ending.push_back(bundleID);
        }
    }
    for (const std::string& bundleID : ending) {
        if (s.config.host) {
            s.config.host->stopApp(bundleID);
        }
        s.apps.running.erase(bundleID);
    }
    // Cleared before the apps return, so neither points at an app that ended or failed to start.
    s.apps.front.reset();
    s.editor.focus.reset();
    for (auto it = running.begin(); it != running.end(); ++it) {
        const std::string bundleID = it.key().toStdString();
        if (!s.apps.find(bundleID)) {
            continue;
        }
        PhoneRunningApp restored;
        auto now = s.apps.running.find(bundleID);
        // An app that runs already keeps its process, and only its pages and scroll offsets are
        // replaced. Otherwise the host starts it; without a host the id is 0 and the app is
        // skipped.
        restored.pid = now != s.apps.running.end() ? now->second.pid
                       : s.config.host             ? s.config.host->startApp(bundleID)
                                                   : 0;
        if (restored.pid <= 0) {
            continue;
        }
        const QJsonObject app = it.value().toObject();
        restored.pages = D::texts(app["pages"]);
        // A running app restored here has at least one page, the root.
        if (restored.pages.empty()) {
            restored.pages = {"root"};
        }
        const QJsonObject scroll = app["scroll"].toObject();
        for (auto offset = scroll.begin(); offset != scroll.end(); ++offset) {
            restored.scroll[offset.key().toStdString()] = offset.value().toDouble();
        }
        s.apps.running[bundleID] = std::move(restored);
    }
    s.apps.recents.clear();
    for (const std::string& bundleID : D::texts(state["recents"])) {
        // Checked against the running apps, so this has to follow the loop that starts them.
        if (s.apps.running.contains(bundleID)) {
            s.apps.recents.push_back(bundleID);
        }
    }
    // The front app returns only if it runs, and the focus only along with it.
    if (std::string front = D::plain(state["front"]); s.apps.running.contains(front)) {
        s.apps.front = front;
        if (state.contains("focus")) {
            s.editor.focus = D::plain(state["focus"]);
            // A negative number becomes 0 before the cast to an unsigned type, where it would turn
            // huge. One past the text is kept as it is; caretIn cuts it to the text's size.
            s.editor.caret = static_cast<std::size_t>(std::max<qint64>(0, state["caret"].toInteger()));
            s.editor.selection.reset();
            // An empty field starts with shift on. This reads the restored texts, so it must come
            // after them.
            s.editor.shift = s.contents.texts[*s.editor.focus].empty();
        }
    }
    s.changed();
    return true;
}

} // namespace obrisk::testbed
