/*
 * Turns touches, buttons and calls from outside into changes of one shared Impl, and draws and
 * describes the screen from it. Hit testing, painting and the element tree read the same cached
 * node tree from currentScene(), so what is drawn, touched and reported agree. A touch runs from
 * down, which stores what was hit, through move to up, with advance() firing the long press
 * between them. Nothing here runs on its own: the caller waits until nextDeadline(), calls
 * advance(), then render() when needsRender() says so.
 */
#include "Phone.h"

#include "PhoneFrame.h"
#include "PhoneImpl.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace obrisk::testbed {

namespace {

using namespace std::chrono_literals;

// A finger may stray this far and still tap: a shift of (6, 8) is exactly 10 and counts as a tap,
// since only more than this is a drag.
constexpr double phoneTapSlop = 10;
constexpr auto phoneLongPress = 500ms;
constexpr auto phoneDoublePress = 350ms;
constexpr auto phoneBannerTime = 5s;

// Twelve-hour time without a leading zero on the hour: 00:05 gives "12:05" and 13:07 gives "1:07".
std::string phoneLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", hour, local.tm_min);
    return text;
}

// The deepest node under `point` that reacts to touches, and the innermost scroller there.
struct PhoneHit {
    const PhoneNode* target = nullptr;
    const PhoneNode* scroller = nullptr;
};

// Children are visited after their parent and in paint order, each hit overwriting the one before,
// so the last drawn wins. A node that does not clip is searched even when the point lies outside
// it, because its children may reach past its frame. The pointers lead into the scene and hold
// only as long as that scene does.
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

// A node paints itself before its own clip is set, so its clip binds only its children. The save
// and restore pair keeps that clip from reaching its siblings.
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

// Gathers the nodes of one owner: the system's when `system` is true, else the app's. Everything
// below a system node counts as the system's, whatever its own flag says. A node that is skipped
// does not end the walk, so its matching descendants attach to the nearest collected ancestor.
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
    // Starts at the last child that covers the others, so what lies hidden beneath it is not
    // reported. With children A, B (covers) and C, only B and C are walked; with no covering
    // child, all three are.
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

// Elements of a scene: the accessible nodes of one owner, as a tree.
std::vector<PhoneElement> phoneElements(const PhoneNode& node, bool system) {
    std::vector<PhoneElement> elements;
    phoneCollect(node, system, false, elements);
    return elements;
}

} // namespace

// Built on first use and kept until `scene` is emptied, so references into it must not be held
// across a change of state.
const PhoneNode& Phone::Impl::currentScene() {
    if (!scene) {
        scene = phoneFrame(*this);
    }
    return *scene;
}

// ---- Phone ----

Phone::Phone(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {
    // advance() calls timeText without testing it, so it has to be set from here on.
    if (!impl_->config.timeText) {
        impl_->config.timeText = phoneLocalTime;
    }
}

Phone::~Phone() = default;

// Takes fractions of the panel and gives a point in the scene as it is turned now, undoing the
// rotation in render(). With a 400 by 800 panel in landscapeLeft, (0.25, 0.5) is panel point (100,
// 400) and scene point (400, 300). The two switches must change together.
PhonePoint Phone::fromPanel(double x, double y) const {
    double w = impl_->config.width;
    double h = impl_->config.height;
    double px = x * w;
    double py = y * h;
    switch (impl_->device.orientation) {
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

// A dark screen takes no touches at all, not even the end of one already begun.
void Phone::touch(PhoneTouchPhase phase, PhonePoint point, bool fromBottomEdge) {
    Impl& s = *impl_;
    PhoneTouchState& t = s.touch;
    if (s.device.screenOff) {
        return;
    }
    switch (phase) {
    case PhoneTouchPhase::down: {
        PhoneHit hit;
        phoneHitTest(s.currentScene(), point, hit);
        // A new down replaces any touch still under way. Key and actions are copied out of the
        // node, so later phases do not depend on the scene that was hit.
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
            // Content shorter than its viewport gives zero here, which pins the scroller at the
            // top.
            t.scrollMax = std::max(0.0, *hit.scroller->contentHeight - viewport);
            if (auto* current = s.apps.frontApp()) {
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
        // Once set, `moved` stays set, so a finger that returns to where it started does not tap.
        // Clearing the key ends the pressed look.
        if (!t.moved && std::hypot(dx, dy) > phoneTapSlop) {
            t.moved = true;
            t.pressedKey.clear();
            s.changed();
        }
        // A drag scrolls when it is at least half as tall as it is wide: 40 across needs 20 up or
        // down. One that began at the bottom edge is left to the home gesture.
        if (t.moved && !t.scrollKey.empty() && !t.fromBottomEdge && std::fabs(dy) >= std::fabs(dx) * 0.5) {
            if (auto* current = s.apps.frontApp()) {
                // Reckoned from the offset at the touch's start, not added up move by move: from
                // 100, a finger 30 higher gives 130. Passing an end therefore builds up no error.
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
    // The state is taken out and reset before any action runs, so the action finds no touch in
    // progress and its own function object stays alive in `ended`.
    PhoneTouchState ended = std::move(t);
    t = PhoneTouchState{};
    s.changed();
    double dx = point.x - ended.start.x;
    double dy = point.y - ended.start.y;
    // The up can land far away with no move reported before it; that is a drag too.
    if (!ended.moved && std::hypot(dx, dy) > phoneTapSlop) {
        ended.moved = true;
    }
    if (!ended.moved) {
        // advance() has already run the long press, so letting go must not tap as well.
        if (ended.longPressed) {
            return;
        }
        // The time was reached but advance() did not come round before the finger lifted, so the
        // long press runs here. A node with no long press still taps, however long it was held.
        if (s.now() - ended.began >= phoneLongPress && ended.longPress) {
            ended.longPress();
            return;
        }
        // A tap that hit nothing to act on closes the quick actions, if they are open.
        if (ended.tap) {
            ended.tap();
        } else if (s.overlays.quickActionsFor) {
            s.overlays.quickActionsFor.reset();
            s.changed();
        }
        return;
    }
    // Only swipes stop here. Taps were handled above, which is how the alert's buttons can still
    // be pressed.
    if (s.alertShown()) {
        return; // a system alert waits for an answer
    }
    PhoneRect bounds = s.bounds();
    // Up from the bottom edge: home (or out of the overlays).
    if (ended.fromBottomEdge && dy < -60) {
        // The gestures are tried in order and the first match ends the call, so a swipe from the
        // bottom edge goes home even over the notification list or the switcher.
        s.goHome();
        return;
    }
    // Down from the top edge: the notification list; up again closes it.
    if (ended.start.y < 44 && dy > 80) {
        s.overlays.notificationCenter = true;
        s.changed();
        return;
    }
    if (s.overlays.notificationCenter && dy < -80) {
        s.overlays.notificationCenter = false;
        s.changed();
        return;
    }
    // Right from the left edge: back.
    if (ended.start.x < 24 && dx > 80 && std::fabs(dy) < std::fabs(dx)) {
        s.pop();
        return;
    }
    // Up on a card of the app switcher: close that app.
    if (s.overlays.switcher && dy < -80) {
        double cardWidth = bounds.width * 0.62;
        double left = bounds.width / 2 - cardWidth / 2;
        // Cards lie 16 apart from a centred first one. At width 400 a card is 248 wide and the
        // first starts at 76, so x = 350 gives 274 / 264, card 1. Floor matters left of the first
        // card: x = 50 gives -1, which is rejected, where a plain cast would give 0.
        int index = static_cast<int>(std::floor((ended.start.x - left) / (cardWidth + 16)));
        if (index >= 0 && index < static_cast<int>(s.apps.recents.size())) {
            // A copy, because the entry it names is erased from the same list below.
            std::string closing = s.apps.recents[static_cast<std::size_t>(index)];
            if (s.config.host) {
                s.config.host->stopApp(closing);
            }
            appEnded(closing);
            // appEnded() returns early for an app that is not running and leaves this list alone,
            // so the card is removed here in either case.
            std::erase(s.apps.recents, closing);
            s.changed();
        }
    }
}

void Phone::key(std::uint32_t usage, bool down) {
    impl_->hidKey(usage, down);
}

// Buttons act on the press; the release does nothing.
void Phone::button(PhoneButton pressed, bool down) {
    Impl& s = *impl_;
    if (!down) {
        return;
    }
    switch (pressed) {
    case PhoneButton::home: {
        // This press only wakes the screen. It is not remembered, so the next one counts as a
        // first press.
        if (s.device.screenOff) {
            s.device.screenOff = false;
            s.changed();
            return;
        }
        auto now = s.now();
        // The first press has already gone home by the time a second within 350 ms opens the
        // switcher. Clearing the time afterwards makes a third quick press a first one again. With
        // no recent apps the switcher stays closed.
        bool second = s.lastHomePress && now - *s.lastHomePress <= phoneDoublePress;
        s.lastHomePress = now;
        if (second) {
            s.lastHomePress.reset();
            s.endEditing();
            s.overlays.switcher = !s.apps.recents.empty();
            s.changed();
            return;
        }
        s.goHome();
        s.log("", "Home button pressed");
        return;
    }
    case PhoneButton::lock:
        s.device.screenOff = !s.device.screenOff;
        // Drops a touch under way, so it cannot fire its tap or long press after the screen
        // changed.
        s.touch = PhoneTouchState{};
        s.changed();
        return;
    case PhoneButton::volumeUp:
        s.device.volume = std::min(16, s.device.volume + 1);
        return;
    case PhoneButton::volumeDown:
        s.device.volume = std::max(0, s.device.volume - 1);
        return;
    case PhoneButton::back:
        s.back();
        return;
    case PhoneButton::recents:
        if (s.device.screenOff || s.alertShown()) {
            return;
        }
        s.endEditing();
        // Pressed again over the overview, it goes back to what was shown under it.
        s.overlays.switcher = !s.overlays.switcher;
        s.overlays.notificationCenter = false;
        s.overlays.quickActionsFor.reset();
        s.changed();
        return;
    }
}

void Phone::typeText(const std::string& text) {
    impl_->insertText(text);
}

void Phone::shake() {
    Impl& s = *impl_;
    if (s.apps.front == PhoneApps::notes && !s.contents.texts["notes.body"].empty()) {
        PhoneAlert undo;
        undo.title = "Undo Typing";
        undo.buttons.push_back({"Cancel", false, false, {}});
        // The action captures the Impl by reference, which holds because the Impl owns the alert
        // state and lives as long as the Phone.
        undo.buttons.push_back({"Undo", false, true, [&s] {
                                    s.contents.texts["notes.body"].clear();
                                    s.changed();
                                }});
        s.showAlert(std::move(undo));
    }
    s.log(s.apps.front.value_or(""), "Device shaken");
}

void Phone::setOrientation(PhoneOrientation orientation) {
    if (impl_->device.orientation != orientation) {
        impl_->device.orientation = orientation;
        // The stored start point belongs to the old orientation and would make a false drag in the
        // new one.
        impl_->touch = PhoneTouchState{};
        impl_->changed();
    }
}

PhoneOrientation Phone::orientation() const {
    return impl_->device.orientation;
}

void Phone::setAppearance(PhoneAppearance appearance) {
    impl_->device.appearance = appearance;
    // Keeps the switch in the settings in step with an appearance set from outside.
    impl_->contents.switches["settings.dark"] = appearance == PhoneAppearance::dark;
    impl_->changed();
}

PhoneAppearance Phone::appearance() const {
    return impl_->device.appearance;
}

void Phone::setContentSize(const std::string& category) {
    impl_->device.contentSize = category;
    impl_->changed();
}

const std::string& Phone::contentSize() const {
    return impl_->device.contentSize;
}

void Phone::setIncreaseContrast(bool enabled) {
    impl_->device.contrast = enabled;
    impl_->changed();
}

bool Phone::increaseContrast() const {
    return impl_->device.contrast;
}

// Only the fields given are replaced. Setting the time and later the battery keeps both, until
// clearStatusBar() drops them all.
void Phone::setStatusBar(const PhoneStatusBar& overrides) {
    PhoneStatusBar& bar = impl_->device.statusBar;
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
    impl_->device.statusBar = PhoneStatusBar{};
    impl_->changed();
}

// Replaces the whole list. An app with a built-in's bundle is skipped, so built-ins cannot be
// replaced from here.
void Phone::setInstalledApps(std::vector<PhoneAppInfo> apps) {
    Impl& s = *impl_;
    s.apps.installed.clear();
    s.apps.scenes.clear();
    for (auto& app : apps) {
        bool builtIn = std::any_of(s.apps.builtIns.begin(), s.apps.builtIns.end(),
                                   [&](const PhoneAppInfo& b) { return b.bundleID == app.bundleID; });
        if (builtIn) {
            continue;
        }
        if (!app.scene.empty()) {
            // Must come before the move below, which empties `app`.
            s.apps.scenes[app.bundleID] = phoneParseScene(app.scene, app.displayName);
        }
        s.apps.installed.push_back(std::move(app));
    }
    // Apps that went away stop showing, in the overview too.
    std::erase_if(s.apps.recents, [&](const std::string& bundleID) { return !s.apps.find(bundleID); });
    // Forgets the entries of apps no longer known, which elementTree() relies on when it looks up
    // the name of a running app. The host is not asked to stop anything here.
    for (auto it = s.apps.running.begin(); it != s.apps.running.end();) {
        if (!s.apps.find(it->first)) {
            if (s.apps.front == it->first) {
                s.apps.front.reset();
            }
            std::erase(s.apps.recents, it->first);
            it = s.apps.running.erase(it);
        } else {
            ++it;
        }
    }
    s.changed();
}

std::vector<PhoneAppInfo> Phone::apps() const {
    return impl_->apps.all();
}

std::string Phone::iconPNG(const PhoneAppInfo& app, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        phoneDrawIcon(painter, QRectF(0, 0, side, side), app.bundleID, app.displayName);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

void Phone::appStarted(const std::string& bundleID, int pid, bool foreground) {
    Impl& s = *impl_;
    if (!s.apps.find(bundleID)) {
        return;
    }
    auto& entry = s.apps.running[bundleID];
    // A new process id means a new process, so whatever was kept for the old one is dropped. A
    // repeated report with the same id keeps it.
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
    // A second report of the same end, such as the host's after a swipe in the switcher, finds
    // nothing to erase and changes nothing.
    if (s.apps.running.erase(bundleID) == 0) {
        return;
    }
    if (bundleID == PhoneApps::chatter) {
        s.chatter.end();
    }
    if (s.overlays.alertOwner == bundleID) {
        s.overlays.alert.reset();
    }
    if (s.apps.front == bundleID) {
        s.endEditing();
        s.apps.front.reset();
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
                s.contents.safariURL = url;
            }
            s.open(candidate.bundleID);
            s.log(candidate.bundleID, "Opened " + url);
            if (candidate.bundleID == PhoneApps::chatter) {
                if (!s.chatter.command(url, s.now())) {
                    return false;
                }
                s.changed();
            }
            // Succeeds only if the app really came to the front. The first app that lists the
            // scheme decides; later ones are not tried.
            return s.apps.front == candidate.bundleID;
        }
    }
    return false;
}

bool Phone::runShortcut(const std::string& bundleID, const std::string& type) {
    return impl_->runShortcut(bundleID, type);
}

void Phone::postNotification(const PhoneNotification& notification) {
    Impl& s = *impl_;
    // A tagged notification takes the place of the earlier one in the list with the same app and
    // tag, while untagged ones pile up. The newest goes first.
    if (!notification.tag.empty()) {
        std::erase_if(s.overlays.notificationCenterItems, [&](const PhoneNotification& item) {
            return item.bundleID == notification.bundleID && item.tag == notification.tag;
        });
    }
    s.overlays.banners.push_back({notification, s.now() + phoneBannerTime});
    s.overlays.notificationCenterItems.insert(s.overlays.notificationCenterItems.begin(), notification);
    s.changed();
}

// True when the list or the banners held a match. An empty tag matches the app's untagged
// notifications.
bool Phone::removeNotification(const std::string& bundleID, const std::string& tag) {
    Impl& s = *impl_;
    auto posted = [&](const PhoneNotification& item) { return item.bundleID == bundleID && item.tag == tag; };
    std::size_t removed = std::erase_if(s.overlays.notificationCenterItems, posted);
    removed += std::erase_if(s.overlays.banners,
                             [&](const PhoneBanner& banner) { return posted(banner.notification); });
    if (removed) {
        s.changed();
    }
    return removed > 0;
}

void Phone::showNotificationCenter(bool shown) {
    Impl& s = *impl_;
    if (s.overlays.notificationCenter != shown) {
        s.overlays.notificationCenter = shown;
        s.changed();
    }
}

bool Phone::notificationCenterShown() const {
    return impl_->overlays.notificationCenter;
}

bool Phone::switcherShown() const {
    return impl_->overlays.switcher;
}

std::string Phone::pasteboard() const {
    return impl_->device.pasteboard;
}

void Phone::setPasteboard(const std::string& text) {
    impl_->device.pasteboard = text;
}

// Has a value on every path, which elementTree() counts on when it dereferences the result. A
// front app without a running entry counts as SpringBoard.
std::optional<PhoneFrontmost> Phone::frontmost() const {
    const Impl& s = *impl_;
    if (s.apps.front) {
        auto found = s.apps.running.find(*s.apps.front);
        auto app = s.apps.find(*s.apps.front);
        if (found != s.apps.running.end() && app) {
            return PhoneFrontmost{*s.apps.front, found->second.pid, app->displayName};
        }
    }
    return PhoneFrontmost{PhoneApps::springBoard, s.config.springBoardPID, "SpringBoard"};
}

std::vector<PhoneFrontmost> Phone::running() const {
    std::vector<PhoneFrontmost> list;
    for (const auto& [bundle, entry] : impl_->apps.running) {
        auto app = impl_->apps.find(bundle);
        list.push_back({bundle, entry.pid, app ? app->displayName : bundle});
    }
    return list;
}

// Without a process id it describes what is in front. The same scene is split by owner:
// SpringBoard's id gets the system's nodes, the front app's id gets the app's.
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
    for (const auto& [bundle, entry] : s.apps.running) {
        if (entry.pid != wanted) {
            continue;
        }
        root.label = s.apps.find(bundle)->displayName;
        // A running app in the background, or behind a dark screen, gives a root without children;
        // an id that belongs to nothing gives no tree.
        if (s.apps.front == bundle && !s.device.screenOff) {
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
    // The image wraps the caller's buffer, so painting writes straight into it; rows may be
    // padded, as bytesPerRow says.
    QImage image(pixels, static_cast<int>(width), static_cast<int>(height),
                 static_cast<qsizetype>(bytesPerRow), QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (s.device.screenOff) {
        painter.fillRect(image.rect(), Qt::black);
        // Cleared on this path too, or needsRender() would go on asking for a black frame.
        s.dirty = false;
        return;
    }
    double w = static_cast<double>(width);
    double h = static_cast<double>(height);
    // The panel keeps its upright size and the scene is turned onto it. In landscapeLeft at 400 by
    // 800 and scale 1, scene point (400, 300) lands on panel point (100, 400), the reverse of
    // fromPanel().
    switch (s.device.orientation) {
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
    // The same conditions as in advance(). Without them a long press already fired or spoiled by a
    // drag would leave a deadline in the past and the caller would wake without pause. A touch 200
    // ms old gives 300 ms from now.
    if (s.touch.active && !s.touch.moved && !s.touch.longPressed && s.touch.longPress) {
        sooner(s.touch.began + phoneLongPress);
    }
    for (const auto& banner : s.overlays.banners) {
        sooner(banner.until);
    }
    // What is due counts only while its app runs.
    if (s.chatter.due() && s.chatterRunning()) {
        sooner(*s.chatter.due());
    }
    return next;
}

void Phone::advance() {
    Impl& s = *impl_;
    auto now = s.now();
    PhoneTouchState& t = s.touch;
    if (t.active && !t.moved && !t.longPressed && t.longPress && now - t.began >= phoneLongPress) {
        // Marked before the action runs, so it fires once per touch and the release in touch() is
        // swallowed.
        t.longPressed = true;
        t.pressedKey.clear();
        // A copy, since the action may reset the touch state that holds the original while it is
        // running.
        auto action = t.longPress;
        s.changed();
        action();
    }
    if (s.chatter.advance(now, s.chatterRunning())) {
        s.changed();
    }
    std::size_t before = s.overlays.banners.size();
    // Includes the exact deadline, so a wake-up right at the time from nextDeadline() removes the
    // banner instead of asking for the same moment again.
    std::erase_if(s.overlays.banners, [&](const PhoneBanner& banner) { return banner.until <= now; });
    if (s.overlays.banners.size() != before) {
        s.changed();
    }
    // With an override in the status bar the real time is not shown, so it is not followed.
    // Comparing the text means the default clock causes one change a minute, though this may run
    // every second.
    if (s.scene && !s.device.statusBar.time) {
        std::string nowText = s.config.timeText();
        if (s.contents.texts["statusbar.time"] != nowText) {
            s.contents.texts["statusbar.time"] = nowText;
            s.changed();
        }
    }
}

} // namespace obrisk::testbed
