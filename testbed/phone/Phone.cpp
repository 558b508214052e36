#include "Phone.h"

#include "PhoneImpl.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace obrisk::testbed {

namespace {

using namespace std::chrono_literals;

constexpr double phoneTapSlop = 10;
constexpr auto phoneLongPress = 500ms;
constexpr auto phoneDoublePress = 350ms;
constexpr auto phoneBannerTime = 5s;

std::string phoneLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", hour, local.tm_min);
    return text;
}

PhoneAppInfo phoneBuiltIn(const char* bundleID, const char* name, std::vector<PhoneShortcut> shortcuts = {},
                          std::vector<std::string> schemes = {}) {
    PhoneAppInfo app;
    app.bundleID = bundleID;
    app.displayName = name;
    app.version = "18.2";
    app.build = "22C150";
    app.isSystem = true;
    app.shortcuts = std::move(shortcuts);
    app.urlSchemes = std::move(schemes);
    return app;
}

// The deepest node under `point` that reacts to touches, and the innermost scroller there.
struct PhoneHit {
    const PhoneNode* target = nullptr;
    const PhoneNode* scroller = nullptr;
};

void phoneHitTest(const PhoneNode& node, PhonePoint point, PhoneHit& hit) {
    bool inside = node.frame.contains(point);
    if (node.clip && !inside) {
        return;
    }
    if (inside && node.contentHeight) {
        hit.scroller = &node;
    }
    if (inside && (node.tap || node.longPress)) {
        hit.target = &node;
    }
    for (const auto& child : node.children) {
        phoneHitTest(child, point, hit);
    }
}

void phonePaint(QPainter& painter, const PhoneNode& node) {
    painter.save();
    if (node.paint) {
        node.paint(painter, node);
    }
    if (node.clip) {
        painter.setClipRect(phoneQRect(node.frame), Qt::IntersectClip);
    }
    for (const auto& child : node.children) {
        phonePaint(painter, child);
    }
    painter.restore();
}

void phoneCollect(const PhoneNode& node, bool system, bool inherited, std::vector<PhoneElement>& into) {
    bool mine = inherited || node.system;
    if (node.accessible && mine == system) {
        PhoneElement element;
        element.automation = node.automation;
        element.traits = node.traits;
        element.label = node.label;
        element.value = node.value;
        element.identifier = node.identifier;
        element.className = node.className;
        element.frame = node.frame;
        element.enabled = node.enabled;
        element.focused = node.focused;
        element.selected = node.selected;
        if (!node.enabled) {
            element.traits |= PhoneTrait::notEnabled;
        }
        if (node.selected) {
            element.traits |= PhoneTrait::selected;
        }
        for (const auto& child : node.children) {
            phoneCollect(child, system, mine, element.children);
        }
        into.push_back(std::move(element));
        return;
    }
    auto children = node.children.begin();
    for (auto child = node.children.begin(); child != node.children.end(); ++child) {
        if (child->covers) {
            children = child;
        }
    }
    for (; children != node.children.end(); ++children) {
        phoneCollect(*children, system, mine, into);
    }
}

} // namespace

std::vector<PhoneElement> phoneElements(const PhoneNode& node, bool system) {
    std::vector<PhoneElement> elements;
    phoneCollect(node, system, false, elements);
    return elements;
}

// ---- Impl ----

Phone::Impl::Impl(Config given) : config(std::move(given)) {
    builtIns = {
        phoneBuiltIn(PhoneApps::settings, "Settings", {}, {"prefs", "app-prefs"}),
        phoneBuiltIn(PhoneApps::notes, "Notes", {{"local.obrisk.testbed.notes.new", "New Note", ""}},
                     {"mobilenotes"}),
        phoneBuiltIn(PhoneApps::catalogue, "Catalogue",
                     {{"local.obrisk.testbed.catalogue.basket", "Basket", "Items you added"}}, {"catalogue"}),
        phoneBuiltIn(PhoneApps::alerts, "Alerts", {}, {"alerts"}),
        phoneBuiltIn(PhoneApps::chatter, "Chatter", {}, {"chatter"}),
        phoneBuiltIn(PhoneApps::checkout, "Checkout", {}, {"checkout"}),
        phoneBuiltIn(PhoneApps::safari, "Safari", {}, {"http", "https"}),
        phoneBuiltIn(PhoneApps::network, "Network Demo"),
    };
    switches = {{"settings.airplane", false}, {"settings.wifi", true},  {"settings.bluetooth", true},
                {"settings.dark", false},     {"settings.bold", false}, {"notes.pinned", false}};
}

PhoneRect Phone::Impl::bounds() const {
    return landscape() ? PhoneRect{0, 0, config.height, config.width}
                       : PhoneRect{0, 0, config.width, config.height};
}

bool Phone::Impl::landscape() const {
    return orientation == PhoneOrientation::landscapeLeft || orientation == PhoneOrientation::landscapeRight;
}

PhoneStyle Phone::Impl::style() const {
    PhoneStyle made;
    made.dark = appearance == PhoneAppearance::dark;
    made.fontScale = phoneFontScale(contentSize);
    made.highContrast = contrast;
    return made;
}

const PhoneNode& Phone::Impl::currentScene() {
    if (!scene) {
        scene = build();
    }
    return *scene;
}

std::optional<PhoneAppInfo> Phone::Impl::app(const std::string& bundleID) const {
    for (const auto* list : {&builtIns, &installed}) {
        for (const auto& candidate : *list) {
            if (candidate.bundleID == bundleID) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

void Phone::Impl::log(const std::string& bundleID, const std::string& message) {
    if (config.host) {
        config.host->log(bundleID, message);
    }
}

std::optional<PhoneLogLevel> phoneLogLevel(const std::string& name) {
    static const std::map<std::string, PhoneLogLevel> levels{{"debug", PhoneLogLevel::debug},
                                                             {"info", PhoneLogLevel::info},
                                                             {"warning", PhoneLogLevel::warning},
                                                             {"error", PhoneLogLevel::error},
                                                             {"fault", PhoneLogLevel::fault}};
    auto found = levels.find(name);
    return found == levels.end() ? std::nullopt : std::optional(found->second);
}

std::string phoneLogLevelName(PhoneLogLevel level) {
    switch (level) {
    case PhoneLogLevel::debug:
        return "debug";
    case PhoneLogLevel::info:
        return "info";
    case PhoneLogLevel::warning:
        return "warning";
    case PhoneLogLevel::error:
        return "error";
    case PhoneLogLevel::fault:
        return "fault";
    }
    return "info";
}

void Phone::Impl::setChatter(int rate, PhoneLogLevel level) {
    chatter.rate = std::clamp(rate, 0, PhoneChatter::maximumRate);
    chatter.level = level;
    chatter.next.reset();
    if (chatter.rate > 0) {
        chatter.next = now() + std::chrono::nanoseconds(1'000'000'000 / chatter.rate);
    }
    log(PhoneApps::chatter,
        "Writing " + std::to_string(chatter.rate) + " lines a second at level " + phoneLogLevelName(level));
    changed();
}

void Phone::Impl::chatterBurst(int lines, PhoneLogLevel level, bool interleaved) {
    lines = std::clamp(lines, 1, PhoneChatter::maximumBurst);
    ++chatter.bursts;
    std::vector<PhoneLogLine> burst;
    burst.reserve(static_cast<std::size_t>(lines));
    std::string prefix = "Burst " + std::to_string(chatter.bursts) + " line ";
    std::string total = " of " + std::to_string(lines);
    for (int i = 1; i <= lines; ++i) {
        bool worker = interleaved && i % 2 == 0;
        burst.push_back(
            {level, prefix + std::to_string(i) + total + (worker ? " from the worker" : ""), worker ? 1 : 0});
    }
    if (config.host) {
        config.host->logAll(PhoneApps::chatter, burst);
    }
    changed();
}

void Phone::Impl::chatterAdvance(Clock::time_point at) {
    if (!chatter.next) {
        return;
    }
    if (!chatterRunning() || chatter.rate <= 0) {
        chatter.next.reset();
        return;
    }
    const auto period = std::chrono::nanoseconds(1'000'000'000 / chatter.rate);
    std::vector<PhoneLogLine> due;
    while (*chatter.next <= at && due.size() < static_cast<std::size_t>(chatter.rate)) {
        ++chatter.steady;
        due.push_back({chatter.level, "Steady line " + std::to_string(chatter.steady) + " at " +
                                          std::to_string(chatter.rate) + " a second"});
        *chatter.next += period;
    }
    // A phone that stood still for over a second goes on from now rather than flooding the log.
    if (*chatter.next <= at) {
        chatter.next = at + period;
    }
    if (!due.empty()) {
        if (config.host) {
            config.host->logAll(PhoneApps::chatter, due);
        }
        changed();
    }
}

bool Phone::Impl::chatterCommand(const std::string& url) {
    static const std::string scheme = "chatter://";
    if (url.size() < scheme.size() ||
        !std::equal(scheme.begin(), scheme.end(), url.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
        return false;
    }
    std::string rest = url.substr(scheme.size());
    std::string verb = rest.substr(0, rest.find('?'));
    std::map<std::string, std::string> query;
    if (auto mark = rest.find('?'); mark != std::string::npos) {
        std::string pairs = rest.substr(mark + 1);
        for (std::size_t from = 0; from <= pairs.size();) {
            std::size_t end = std::min(pairs.find('&', from), pairs.size());
            std::string pair = pairs.substr(from, end - from);
            std::size_t equals = pair.find('=');
            if (equals != std::string::npos) {
                query[pair.substr(0, equals)] = pair.substr(equals + 1);
            }
            from = end + 1;
        }
    }
    auto number = [&](const std::string& name, int fallback) -> std::optional<int> {
        auto found = query.find(name);
        if (found == query.end()) {
            return fallback;
        }
        try {
            std::size_t used = 0;
            int value = std::stoi(found->second, &used);
            return used == found->second.size() ? std::optional(value) : std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    std::optional<PhoneLogLevel> level = chatter.level;
    if (auto found = query.find("level"); found != query.end()) {
        level = phoneLogLevel(found->second);
    }
    if (!level) {
        return false;
    }
    if (verb == "set") {
        auto rate = number("rate", chatter.rate);
        if (!rate || *rate < 0) {
            return false;
        }
        setChatter(*rate, *level);
        return true;
    }
    if (verb == "burst") {
        auto lines = number("lines", 3000);
        auto interleaved = number("interleaved", 0);
        if (!lines || *lines < 1 || !interleaved) {
            return false;
        }
        chatterBurst(*lines, *level, *interleaved != 0);
        return true;
    }
    return false;
}

void Phone::Impl::open(const std::string& bundleID) {
    if (!app(bundleID)) {
        return;
    }
    if (!running.contains(bundleID)) {
        int pid = config.host ? config.host->startApp(bundleID) : 0;
        if (pid <= 0) {
            log("", "Couldn't start " + bundleID + ".");
            return;
        }
        running[bundleID].pid = pid;
    }
    if (front != bundleID) {
        endEditing();
    }
    front = bundleID;
    std::erase(recents, bundleID);
    recents.insert(recents.begin(), bundleID);
    switcher = false;
    notificationCenter = false;
    quickActionsFor.reset();
    changed();
}

void Phone::Impl::goHome() {
    endEditing();
    front.reset();
    switcher = false;
    notificationCenter = false;
    quickActionsFor.reset();
    changed();
}

PhoneRunningApp* Phone::Impl::frontApp() {
    if (!front) {
        return nullptr;
    }
    auto found = running.find(*front);
    return found == running.end() ? nullptr : &found->second;
}

std::string Phone::Impl::page() const {
    if (!front) {
        return {};
    }
    auto found = running.find(*front);
    return found == running.end() ? std::string("root") : found->second.pages.back();
}

void Phone::Impl::push(const std::string& next) {
    if (auto* current = frontApp()) {
        endEditing();
        current->pages.push_back(next);
        current->scroll.erase(next);
        changed();
    }
}

void Phone::Impl::pop() {
    if (auto* current = frontApp(); current && current->pages.size() > 1) {
        endEditing();
        current->pages.pop_back();
        changed();
    }
}

bool Phone::Impl::scrolledPast(const std::string& key, double distance) {
    auto* current = frontApp();
    if (!current) {
        return false;
    }
    auto found = current->scroll.find(key);
    return found != current->scroll.end() && found->second > distance;
}

void Phone::Impl::focusField(const std::string& key) {
    if (focus != key) {
        caret = texts[key].size();
        selection.reset();
    }
    focus = key;
    symbols = false;
    shift = texts[key].empty();
    changed();
}

void Phone::Impl::endEditing() {
    if (focus) {
        focus.reset();
        changed();
    }
}

void Phone::Impl::insertText(const std::string& text) {
    if (!focus) {
        return;
    }
    bool multiline = *focus == "notes.body";
    std::string inserted = text;
    std::replace(inserted.begin(), inserted.end(), '\r', '\n');
    // A line break ends editing in a one-line field, after what came before it.
    bool ends = !multiline && inserted.find('\n') != std::string::npos;
    if (ends) {
        inserted.resize(inserted.find('\n'));
    }
    if (!inserted.empty()) {
        deleteSelection();
        std::string& edited = texts[*focus];
        std::size_t at = caretIn(edited);
        edited.insert(at, inserted);
        caret = at + inserted.size();
    }
    if (ends) {
        endEditing();
        return;
    }
    shift = false;
    changed();
}

bool Phone::Impl::deleteSelection() {
    if (!focus || !selection) {
        return false;
    }
    std::string& text = texts[*focus];
    std::size_t first = std::min(selection->first, text.size());
    std::size_t last = std::min(selection->second, text.size());
    selection.reset();
    text.erase(first, last - first);
    caret = first;
    return last > first;
}

void Phone::Impl::deleteBackward() {
    if (!focus) {
        return;
    }
    std::string& text = texts[*focus];
    if (!deleteSelection()) {
        // Remove the one whole UTF-8 character before the caret.
        std::size_t end = caretIn(text);
        std::size_t start = end;
        while (start > 0) {
            --start;
            if ((static_cast<unsigned char>(text[start]) & 0xc0) != 0x80) {
                break;
            }
        }
        text.erase(start, end - start);
        caret = start;
    }
    shift = text.empty();
    changed();
}

void Phone::Impl::showAlert(PhoneAlert shown) {
    endEditing();
    alert = std::move(shown);
    alertOwner = front;
    quickActionsFor.reset();
    changed();
}

bool Phone::Impl::runShortcut(const std::string& bundleID, const std::string& type) {
    Impl& s = *this;
    auto found = s.app(bundleID);
    if (!found) {
        return false;
    }
    for (const auto& shortcut : found->shortcuts) {
        if (shortcut.type == type) {
            s.open(bundleID);
            if (s.front != bundleID) {
                return false;
            }
            if (bundleID == PhoneApps::notes) {
                s.texts["notes.title"].clear();
                s.texts["notes.body"].clear();
                s.focusField("notes.title");
            } else if (bundleID == PhoneApps::catalogue) {
                s.push("basket");
            }
            s.log(bundleID, "Ran quick action " + type);
            return true;
        }
    }
    return false;
}

// ---- Phone ----

Phone::Phone(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {
    if (!impl_->config.timeText) {
        impl_->config.timeText = phoneLocalTime;
    }
}

Phone::~Phone() = default;

PhonePoint Phone::fromPanel(double x, double y) const {
    double w = impl_->config.width;
    double h = impl_->config.height;
    double px = x * w;
    double py = y * h;
    switch (impl_->orientation) {
    case PhoneOrientation::portrait:
        return {px, py};
    case PhoneOrientation::landscapeLeft:
        return {py, w - px};
    case PhoneOrientation::portraitUpsideDown:
        return {w - px, h - py};
    case PhoneOrientation::landscapeRight:
        return {h - py, px};
    }
    return {px, py};
}

void Phone::touch(PhoneTouchPhase phase, PhonePoint point, bool fromBottomEdge) {
    Impl& s = *impl_;
    PhoneTouchState& t = s.touch;
    if (s.screenOff) {
        return;
    }
    switch (phase) {
    case PhoneTouchPhase::down: {
        PhoneHit hit;
        phoneHitTest(s.currentScene(), point, hit);
        t = PhoneTouchState{};
        t.active = true;
        t.start = t.last = point;
        t.began = s.now();
        t.fromBottomEdge = fromBottomEdge || point.y >= s.bounds().height - 24;
        if (hit.target) {
            t.pressedKey = hit.target->key;
            t.tap = hit.target->tap;
            t.longPress = hit.target->longPress;
        }
        if (hit.scroller) {
            t.scrollKey = hit.scroller->key;
            double viewport = hit.scroller->frame.height;
            t.scrollMax = std::max(0.0, *hit.scroller->contentHeight - viewport);
            if (auto* current = s.frontApp()) {
                t.scrollStart = current->scroll[t.scrollKey];
            }
        }
        s.changed();
        return;
    }
    case PhoneTouchPhase::move: {
        if (!t.active) {
            return;
        }
        t.last = point;
        double dx = point.x - t.start.x;
        double dy = point.y - t.start.y;
        if (!t.moved && std::hypot(dx, dy) > phoneTapSlop) {
            t.moved = true;
            t.pressedKey.clear();
            s.changed();
        }
        if (t.moved && !t.scrollKey.empty() && !t.fromBottomEdge && std::fabs(dy) >= std::fabs(dx) * 0.5) {
            if (auto* current = s.frontApp()) {
                current->scroll[t.scrollKey] = std::clamp(t.scrollStart - dy, 0.0, t.scrollMax);
                s.changed();
            }
        }
        return;
    }
    case PhoneTouchPhase::cancel:
        t = PhoneTouchState{};
        s.changed();
        return;
    case PhoneTouchPhase::up:
        break;
    }
    if (!t.active) {
        return;
    }
    t.last = point;
    PhoneTouchState ended = std::move(t);
    t = PhoneTouchState{};
    s.changed();
    double dx = point.x - ended.start.x;
    double dy = point.y - ended.start.y;
    if (!ended.moved && std::hypot(dx, dy) > phoneTapSlop) {
        ended.moved = true;
    }
    if (!ended.moved) {
        if (ended.longPressed) {
            return;
        }
        if (s.now() - ended.began >= phoneLongPress && ended.longPress) {
            ended.longPress();
            return;
        }
        if (ended.tap) {
            ended.tap();
        } else if (s.quickActionsFor) {
            s.quickActionsFor.reset();
            s.changed();
        }
        return;
    }
    if (s.alertShown()) {
        return; // a system alert waits for an answer
    }
    PhoneRect bounds = s.bounds();
    // Up from the bottom edge: home (or out of the overlays).
    if (ended.fromBottomEdge && dy < -60) {
        s.goHome();
        return;
    }
    // Down from the top edge: the notification list; up again closes it.
    if (ended.start.y < 44 && dy > 80) {
        s.notificationCenter = true;
        s.changed();
        return;
    }
    if (s.notificationCenter && dy < -80) {
        s.notificationCenter = false;
        s.changed();
        return;
    }
    // Right from the left edge: back.
    if (ended.start.x < 24 && dx > 80 && std::fabs(dy) < std::fabs(dx)) {
        s.pop();
        return;
    }
    // Up on a card of the app switcher: close that app.
    if (s.switcher && dy < -80) {
        double cardWidth = bounds.width * 0.62;
        double left = bounds.width / 2 - cardWidth / 2;
        int index = static_cast<int>(std::floor((ended.start.x - left) / (cardWidth + 16)));
        if (index >= 0 && index < static_cast<int>(s.recents.size())) {
            std::string closing = s.recents[static_cast<std::size_t>(index)];
            if (s.config.host) {
                s.config.host->stopApp(closing);
            }
            appEnded(closing);
            std::erase(s.recents, closing);
            s.changed();
        }
    }
}

void Phone::key(std::uint32_t usage, bool down) {
    impl_->hidKey(usage, down);
}

void Phone::button(PhoneButton pressed, bool down) {
    Impl& s = *impl_;
    if (!down) {
        return;
    }
    switch (pressed) {
    case PhoneButton::home: {
        if (s.screenOff) {
            s.screenOff = false;
            s.changed();
            return;
        }
        auto now = s.now();
        bool second = s.lastHomePress && now - *s.lastHomePress <= phoneDoublePress;
        s.lastHomePress = now;
        if (second) {
            s.lastHomePress.reset();
            s.endEditing();
            s.switcher = !s.recents.empty();
            s.changed();
            return;
        }
        s.goHome();
        s.log("", "Home button pressed");
        return;
    }
    case PhoneButton::lock:
        s.screenOff = !s.screenOff;
        s.touch = PhoneTouchState{};
        s.changed();
        return;
    case PhoneButton::volumeUp:
        s.volume = std::min(16, s.volume + 1);
        return;
    case PhoneButton::volumeDown:
        s.volume = std::max(0, s.volume - 1);
        return;
    }
}

void Phone::typeText(const std::string& text) {
    impl_->insertText(text);
}

void Phone::shake() {
    Impl& s = *impl_;
    if (s.front == PhoneApps::notes && !s.texts["notes.body"].empty()) {
        PhoneAlert undo;
        undo.title = "Undo Typing";
        undo.buttons.push_back({"Cancel", false, false, {}});
        undo.buttons.push_back({"Undo", false, true, [&s] {
                                    s.texts["notes.body"].clear();
                                    s.changed();
                                }});
        s.showAlert(std::move(undo));
    }
    s.log(s.front.value_or(""), "Device shaken");
}

void Phone::setOrientation(PhoneOrientation orientation) {
    if (impl_->orientation != orientation) {
        impl_->orientation = orientation;
        impl_->touch = PhoneTouchState{};
        impl_->changed();
    }
}

PhoneOrientation Phone::orientation() const {
    return impl_->orientation;
}

void Phone::setAppearance(PhoneAppearance appearance) {
    impl_->appearance = appearance;
    impl_->switches["settings.dark"] = appearance == PhoneAppearance::dark;
    impl_->changed();
}

PhoneAppearance Phone::appearance() const {
    return impl_->appearance;
}

void Phone::setContentSize(const std::string& category) {
    impl_->contentSize = category;
    impl_->changed();
}

const std::string& Phone::contentSize() const {
    return impl_->contentSize;
}

void Phone::setIncreaseContrast(bool enabled) {
    impl_->contrast = enabled;
    impl_->changed();
}

bool Phone::increaseContrast() const {
    return impl_->contrast;
}

void Phone::setStatusBar(const PhoneStatusBar& overrides) {
    PhoneStatusBar& bar = impl_->statusBar;
    auto merge = [](auto& into, const auto& from) {
        if (from) {
            into = from;
        }
    };
    merge(bar.time, overrides.time);
    merge(bar.batteryPercent, overrides.batteryPercent);
    merge(bar.charging, overrides.charging);
    merge(bar.wifiBars, overrides.wifiBars);
    merge(bar.cellBars, overrides.cellBars);
    merge(bar.operatorName, overrides.operatorName);
    merge(bar.dataNetwork, overrides.dataNetwork);
    impl_->changed();
}

void Phone::clearStatusBar() {
    impl_->statusBar = PhoneStatusBar{};
    impl_->changed();
}

void Phone::setInstalledApps(std::vector<PhoneAppInfo> apps) {
    Impl& s = *impl_;
    s.installed.clear();
    s.scenes.clear();
    for (auto& app : apps) {
        bool builtIn = std::any_of(s.builtIns.begin(), s.builtIns.end(),
                                   [&](const PhoneAppInfo& b) { return b.bundleID == app.bundleID; });
        if (builtIn) {
            continue;
        }
        if (!app.scene.empty()) {
            s.scenes[app.bundleID] = phoneParseScene(app.scene, app.displayName);
        }
        s.installed.push_back(std::move(app));
    }
    // Apps that went away stop showing.
    for (auto it = s.running.begin(); it != s.running.end();) {
        if (!s.app(it->first)) {
            if (s.front == it->first) {
                s.front.reset();
            }
            std::erase(s.recents, it->first);
            it = s.running.erase(it);
        } else {
            ++it;
        }
    }
    s.changed();
}

std::vector<PhoneAppInfo> Phone::apps() const {
    std::vector<PhoneAppInfo> all = impl_->builtIns;
    all.insert(all.end(), impl_->installed.begin(), impl_->installed.end());
    return all;
}

void Phone::appStarted(const std::string& bundleID, int pid, bool foreground) {
    Impl& s = *impl_;
    if (!s.app(bundleID)) {
        return;
    }
    auto& entry = s.running[bundleID];
    if (entry.pid != pid) {
        entry = PhoneRunningApp{};
        entry.pid = pid;
    }
    if (foreground) {
        s.open(bundleID);
    }
    s.changed();
}

void Phone::appEnded(const std::string& bundleID) {
    Impl& s = *impl_;
    if (s.running.erase(bundleID) == 0) {
        return;
    }
    if (bundleID == PhoneApps::chatter) {
        s.chatter.rate = 0; // a new process starts quiet
        s.chatter.next.reset();
    }
    if (s.alertOwner == bundleID) {
        s.alert.reset();
    }
    if (s.front == bundleID) {
        s.endEditing();
        s.front.reset();
    }
    s.changed();
}

bool Phone::openURL(const std::string& url) {
    Impl& s = *impl_;
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const auto& candidate : apps()) {
        if (std::find(candidate.urlSchemes.begin(), candidate.urlSchemes.end(), scheme) !=
            candidate.urlSchemes.end()) {
            if (candidate.bundleID == PhoneApps::safari) {
                s.safariURL = url;
            }
            s.open(candidate.bundleID);
            s.log(candidate.bundleID, "Opened " + url);
            if (candidate.bundleID == PhoneApps::chatter && !s.chatterCommand(url)) {
                return false;
            }
            return s.front == candidate.bundleID;
        }
    }
    return false;
}

bool Phone::runShortcut(const std::string& bundleID, const std::string& type) {
    return impl_->runShortcut(bundleID, type);
}

void Phone::postNotification(const PhoneNotification& notification) {
    Impl& s = *impl_;
    if (!notification.tag.empty()) {
        std::erase_if(s.notificationCenterItems, [&](const PhoneNotification& item) {
            return item.bundleID == notification.bundleID && item.tag == notification.tag;
        });
    }
    s.banners.push_back({notification, s.now() + phoneBannerTime});
    s.notificationCenterItems.insert(s.notificationCenterItems.begin(), notification);
    s.changed();
}

bool Phone::removeNotification(const std::string& bundleID, const std::string& tag) {
    Impl& s = *impl_;
    auto posted = [&](const PhoneNotification& item) { return item.bundleID == bundleID && item.tag == tag; };
    std::size_t removed = std::erase_if(s.notificationCenterItems, posted);
    removed +=
        std::erase_if(s.banners, [&](const PhoneBanner& banner) { return posted(banner.notification); });
    if (removed) {
        s.changed();
    }
    return removed > 0;
}

void Phone::showNotificationCenter(bool shown) {
    Impl& s = *impl_;
    if (s.notificationCenter != shown) {
        s.notificationCenter = shown;
        s.changed();
    }
}

bool Phone::notificationCenterShown() const {
    return impl_->notificationCenter;
}

std::string Phone::pasteboard() const {
    return impl_->pasteboard;
}

void Phone::setPasteboard(const std::string& text) {
    impl_->pasteboard = text;
}

std::optional<PhoneFrontmost> Phone::frontmost() const {
    const Impl& s = *impl_;
    if (s.front) {
        auto found = s.running.find(*s.front);
        auto app = s.app(*s.front);
        if (found != s.running.end() && app) {
            return PhoneFrontmost{*s.front, found->second.pid, app->displayName};
        }
    }
    return PhoneFrontmost{PhoneApps::springBoard, s.config.springBoardPID, "SpringBoard"};
}

std::vector<PhoneFrontmost> Phone::running() const {
    std::vector<PhoneFrontmost> list;
    for (const auto& [bundle, entry] : impl_->running) {
        auto app = impl_->app(bundle);
        list.push_back({bundle, entry.pid, app ? app->displayName : bundle});
    }
    return list;
}

std::optional<PhoneElement> Phone::elementTree(std::optional<int> pid) const {
    Impl& s = *impl_;
    PhoneFrontmost shown = *frontmost();
    int wanted = pid.value_or(shown.pid);
    PhoneElement root;
    root.automation = PhoneRole::application;
    root.frame = s.bounds();
    if (wanted == s.config.springBoardPID) {
        root.label = "SpringBoard";
        root.identifier = PhoneApps::springBoard;
        root.children = phoneElements(s.currentScene(), true);
        return root;
    }
    for (const auto& [bundle, entry] : s.running) {
        if (entry.pid != wanted) {
            continue;
        }
        root.label = s.app(bundle)->displayName;
        if (s.front == bundle && !s.screenOff) {
            root.children = phoneElements(s.currentScene(), false);
        }
        return root;
    }
    return std::nullopt;
}

PhoneRect Phone::bounds() const {
    return impl_->bounds();
}

bool Phone::needsRender() const {
    return impl_->dirty;
}

void Phone::render(std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t bytesPerRow) {
    Impl& s = *impl_;
    QImage image(pixels, static_cast<int>(width), static_cast<int>(height),
                 static_cast<qsizetype>(bytesPerRow), QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (s.screenOff) {
        painter.fillRect(image.rect(), Qt::black);
        s.dirty = false;
        return;
    }
    double w = static_cast<double>(width);
    double h = static_cast<double>(height);
    switch (s.orientation) {
    case PhoneOrientation::portrait:
        break;
    case PhoneOrientation::landscapeLeft:
        painter.translate(w, 0);
        painter.rotate(90);
        break;
    case PhoneOrientation::portraitUpsideDown:
        painter.translate(w, h);
        painter.rotate(180);
        break;
    case PhoneOrientation::landscapeRight:
        painter.translate(0, h);
        painter.rotate(-90);
        break;
    }
    painter.scale(w / s.config.width, h / s.config.height);
    phonePaint(painter, s.currentScene());
    s.dirty = false;
}

std::optional<Phone::Clock::time_point> Phone::nextDeadline() const {
    const Impl& s = *impl_;
    std::optional<Clock::time_point> next = s.now() + 1s; // the status-bar clock
    auto sooner = [&](Clock::time_point at) {
        if (!next || at < *next) {
            next = at;
        }
    };
    if (s.touch.active && !s.touch.moved && !s.touch.longPressed && s.touch.longPress) {
        sooner(s.touch.began + phoneLongPress);
    }
    for (const auto& banner : s.banners) {
        sooner(banner.until);
    }
    if (s.chatter.next && s.chatterRunning()) {
        sooner(*s.chatter.next);
    }
    return next;
}

void Phone::advance() {
    Impl& s = *impl_;
    auto now = s.now();
    PhoneTouchState& t = s.touch;
    if (t.active && !t.moved && !t.longPressed && t.longPress && now - t.began >= phoneLongPress) {
        t.longPressed = true;
        t.pressedKey.clear();
        auto action = t.longPress;
        s.changed();
        action();
    }
    s.chatterAdvance(now);
    std::size_t before = s.banners.size();
    std::erase_if(s.banners, [&](const PhoneBanner& banner) { return banner.until <= now; });
    if (s.banners.size() != before) {
        s.changed();
    }
    if (s.scene && !s.statusBar.time) {
        std::string nowText = s.config.timeText();
        if (s.texts["statusbar.time"] != nowText) {
            s.texts["statusbar.time"] = nowText;
            s.changed();
        }
    }
}

} // namespace obrisk::testbed
