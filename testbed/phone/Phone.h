#pragma once

// The testbed phone: a small but real phone that people and agents drive on Linux. It holds the
// home screen and the built-in apps (Settings, Notes, Catalogue, Alerts, Chatter, Safari, Network Demo),
// installed apps with their own scenes, the on-screen keyboard, system alerts, notifications and the status
// bar; it turns touches, keys and buttons into what a person expects, draws itself with Qt's painter and
// describes what it drew as an element tree.
//
//   Phone phone({.host = &host, .springBoardPID = getpid()});
//   phone.touch(PhoneTouchPhase::down, phone.fromPanel(0.5, 0.5));   // portrait panel fractions in
//   phone.touch(PhoneTouchPhase::up, phone.fromPanel(0.5, 0.5));
//   if (phone.needsRender()) phone.render(pixels, 1170, 2532, 1170 * 4);
//   PhoneElement tree = phone.elementTree(std::nullopt);            // the front app's tree
//
// Not thread-safe: one thread drives it. Rendering needs a QGuiApplication (any platform plugin,
// offscreen included). Time comes from the injected clock, so every timed behaviour (long press,
// banners, double presses) is driven by advance().

#include "PhoneHost.h"
#include "PhoneTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

class Phone {
public:
    using Clock = PhoneClock;
    using Config = PhoneConfig;

    explicit Phone(Config config);
    ~Phone();
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    // ---- Input ----
    // A point of the portrait panel given as fractions (x from the left, y from the top) in the
    // points of the current orientation.
    PhonePoint fromPanel(double x, double y) const;
    // One finger of a touch sequence; `edge` marks a sequence that began at the screen's bottom edge.
    void touch(PhoneTouchPhase phase, PhonePoint point, bool fromBottomEdge = false);
    // A key of the keyboard usage page, pressed or released (shift is tracked).
    void key(std::uint32_t usage, bool down);
    void button(PhoneButton button, bool down);
    // Text typed as a whole into the focused field.
    void typeText(const std::string& text);
    void shake();

    // ---- Device state ----
    void setOrientation(PhoneOrientation orientation);
    PhoneOrientation orientation() const;
    void setAppearance(PhoneAppearance appearance);
    PhoneAppearance appearance() const;
    // A content size category ("large" is the default size).
    void setContentSize(const std::string& category);
    const std::string& contentSize() const;
    void setIncreaseContrast(bool enabled);
    bool increaseContrast() const;
    void setStatusBar(const PhoneStatusBar& overrides);
    void clearStatusBar();

    // ---- Apps ----
    // The built-in apps are always there; these are the installed ones.
    void setInstalledApps(std::vector<PhoneAppInfo> apps);
    std::vector<PhoneAppInfo> apps() const;
    // An app's home-screen icon as a PNG of side × side pixels, as a bundle carries it.
    static std::string iconPNG(const PhoneAppInfo& app, int side);
    // An app's process started (by the device) with that process id; `foreground` brings it forward.
    void appStarted(const std::string& bundleID, int pid, bool foreground);
    // An app's process ended.
    void appEnded(const std::string& bundleID);
    // Opens a URL with the app that handles it; false when none does.
    bool openURL(const std::string& url);
    // Runs a home-screen quick action of an app.
    bool runShortcut(const std::string& bundleID, const std::string& type);
    // A notification with the same poster and a tag replaces the one it had posted under that tag.
    void postNotification(const PhoneNotification& notification);
    // Takes back what `bundleID` posted under `tag`; false when nothing was there.
    bool removeNotification(const std::string& bundleID, const std::string& tag);
    // The notification list pulled down over the screen (or pushed back up).
    void showNotificationCenter(bool shown);
    bool notificationCenterShown() const;
    // The overview of the running apps (the switcher, or Android's recents screen).
    bool switcherShown() const;

    std::string pasteboard() const;
    void setPasteboard(const std::string& text);

    // ---- Saved state ----
    // What a device keeps of a running phone when its memory is saved (a snapshot): the device
    // state, the apps' contents, the running apps with their pages and the one in front, and the
    // focused field. Status bar overrides, alerts, banners and the touch in progress are left out.
    std::string savedState() const;
    // Puts back a saved state: the apps it had running start again (new processes, their pages
    // as they were) and the one in front comes forward. False, with nothing changed, for a text
    // that is not a saved state.
    bool restoreState(const std::string& saved);

    // ---- What is shown ----
    std::optional<PhoneFrontmost> frontmost() const;
    // The running apps with their process ids.
    std::vector<PhoneFrontmost> running() const;
    // The element tree of the front app, or of the app with that process id (SpringBoard's holds
    // the home screen, the status bar and system alerts); nothing for an app that is not running.
    std::optional<PhoneElement> elementTree(std::optional<int> pid) const;
    // Logical size in points of the current orientation.
    PhoneRect bounds() const;

    // ---- Drawing and time ----
    bool needsRender() const;
    // Draws the panel (portrait layout, 32-bit pixels blue first, alpha 255), turned for the
    // orientation. `width` x `height` is the panel in pixels.
    void render(std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t bytesPerRow);
    // When timed behaviour next needs advance(); nothing when nothing waits.
    std::optional<Clock::time_point> nextDeadline() const;
    void advance();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace obrisk::testbed
