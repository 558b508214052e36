// The device's UI helper as the framework serves it: the helper's pipe ops on the shown phone. Keys,
// typing, rotation and the clipboard have the agent's own bytes and go the agent's way; the tree,
// the app in front and the app list are read from the phone. The tree is the window dump the host
// reads (big-endian): the turned screen's size in pixels, its quarter turns, the windows (the app in
// front, then the system's), each node's flags, frame in pixels, class, text, description, resource
// id, hint and state.

#include "AdbFramework.h"

#include "AdbAppServices.h"
#include "AdbNames.h"
#include "AdbPackages.h"
#include "AdbPhoneInput.h"
#include "AdbPhoneThread.h"
#include "EmulatorGRPC/AndroidUITree.h"

#include <cmath>

namespace obrisk::testbed {

namespace {

namespace HelperOp {
constexpr std::uint8_t key = 3;
constexpr std::uint8_t text = 4;
constexpr std::uint8_t rotation = 5;
constexpr std::uint8_t clipboardWrite = 9;
constexpr std::uint8_t treeRead = 32;
constexpr std::uint8_t foregroundRead = 33;
constexpr std::uint8_t clipboardRead = 34;
constexpr std::uint8_t appListRead = 35;
constexpr std::uint8_t treeRelease = 36;
constexpr std::uint8_t inputFlush = 37;
constexpr std::uint8_t notificationRemoval = 40;
} // namespace HelperOp

constexpr int helperOK = 0;
constexpr int helperFailed = 1;
constexpr int helperUnsupported = 2;
// The panel in pixels, portrait.
constexpr int helperPanelWidth = 1170;
constexpr int helperPanelHeight = 2532;

struct HelperTreeWriter {
    std::string out;

    void u8(std::uint8_t value) { out += static_cast<char>(value); }
    void u16(std::uint16_t value) {
        u8(static_cast<std::uint8_t>(value >> 8));
        u8(static_cast<std::uint8_t>(value));
    }
    void i32(std::int32_t value) {
        auto bits = static_cast<std::uint32_t>(value);
        for (int shift = 24; shift >= 0; shift -= 8) {
            u8(static_cast<std::uint8_t>(bits >> shift));
        }
    }
    void text(std::string_view value) {
        value = value.substr(0, 0xFFFF);
        u16(static_cast<std::uint16_t>(value.size()));
        out += value;
    }
};

// The platform's widget class for an element of the phone, by its role.
const char* helperClassOf(const PhoneElement& element) {
    switch (element.automation) {
    case PhoneRole::button:
    case PhoneRole::key:
        return "android.widget.Button";
    case PhoneRole::staticText:
        return "android.widget.TextView";
    case PhoneRole::textField:
    case PhoneRole::textView:
        return "android.widget.EditText";
    case PhoneRole::switchControl:
        return "android.widget.Switch";
    case PhoneRole::image:
    case PhoneRole::icon:
        return "android.widget.ImageView";
    case PhoneRole::table:
    case PhoneRole::scrollView:
        return "androidx.recyclerview.widget.RecyclerView";
    case PhoneRole::cell:
        return "android.widget.LinearLayout";
    case PhoneRole::application:
    case PhoneRole::window:
    case PhoneRole::alert:
        return "android.widget.FrameLayout";
    default:
        return "android.view.ViewGroup";
    }
}

void helperWriteNode(HelperTreeWriter& writer, const PhoneElement& element, double scale) {
    using Flags = AndroidUINode::Flags;
    const std::int64_t role = element.automation;
    const bool editable = role == PhoneRole::textField || role == PhoneRole::textView;
    const bool toggle = role == PhoneRole::switchControl;
    const bool pictured = role == PhoneRole::image || role == PhoneRole::icon;
    const bool pressable = (element.traits & PhoneTrait::button) != 0 || role == PhoneRole::button ||
                           role == PhoneRole::key || role == PhoneRole::cell || role == PhoneRole::icon ||
                           toggle || editable;
    const std::string label = element.label.value_or("");
    const std::string value = element.value.value_or("");
    const bool on = value == "1" || value == "on" || value == "true";

    std::uint16_t flags = 0;
    flags |= element.enabled ? Flags::enabled : 0;
    flags |= element.focused ? Flags::focused : 0;
    flags |= element.selected ? Flags::selected : 0;
    flags |= pressable ? Flags::clickable : 0;
    flags |= editable ? Flags::editable | Flags::focusable : 0;
    flags |= toggle ? Flags::checkable : 0;
    flags |= toggle && on ? Flags::checked : 0;
    flags |= role == PhoneRole::table || role == PhoneRole::scrollView ? Flags::scrollable : 0;
    writer.u16(flags);
    const PhoneRect& frame = element.frame;
    writer.i32(static_cast<std::int32_t>(std::lround(frame.x * scale)));
    writer.i32(static_cast<std::int32_t>(std::lround(frame.y * scale)));
    writer.i32(static_cast<std::int32_t>(std::lround((frame.x + frame.width) * scale)));
    writer.i32(static_cast<std::int32_t>(std::lround((frame.y + frame.height) * scale)));
    writer.text(helperClassOf(element));
    // A field shows its value with its label as the hint; a picture is described by its label.
    writer.text(editable ? value : pictured ? "" : label);
    writer.text(pictured ? label : "");
    writer.text(element.identifier.value_or(""));
    writer.text(editable ? label : "");
    writer.text(editable || toggle ? "" : value);
    writer.i32(static_cast<std::int32_t>(element.children.size()));
    for (const PhoneElement& child : element.children) {
        helperWriteNode(writer, child, scale);
    }
}

} // namespace

std::string AdbFramework::helperTree() {
    return phone_.onPhone([](Phone& shown) {
        const int rotation = adbRotationOf(shown.orientation());
        const bool sideways = rotation % 2 == 1;
        const int width = sideways ? helperPanelHeight : helperPanelWidth;
        const int height = sideways ? helperPanelWidth : helperPanelHeight;
        const PhoneRect bounds = shown.bounds();
        const double scale = bounds.width > 0 ? width / bounds.width : 1;
        // The app in front is a window of its own; the home screen's owner holds the home screen,
        // or above an app the bars and system alerts.
        std::vector<PhoneElement> windows;
        auto front = shown.frontmost();
        if (front && front->pid != adbLauncherPID) {
            if (auto app = shown.elementTree(front->pid)) {
                windows.push_back(std::move(*app));
            }
        }
        if (auto system = shown.elementTree(adbLauncherPID)) {
            windows.push_back(std::move(*system));
        }
        HelperTreeWriter writer;
        writer.i32(width);
        writer.i32(height);
        writer.i32(rotation);
        writer.i32(static_cast<std::int32_t>(windows.size()));
        for (PhoneElement& window : windows) {
            window.automation = PhoneRole::window;
            window.label.reset();
            window.identifier.reset();
            helperWriteNode(writer, window, scale);
        }
        return writer.out;
    });
}

std::pair<int, std::string> AdbFramework::helperRequest(std::uint8_t op, const std::string& payload,
                                                        HelperSession& session) {
    switch (op) {
    case HelperOp::rotation:
        if (!session.rotationBefore) {
            session.rotationBefore =
                phone_.onPhone([](Phone& shown) { return adbRotationOf(shown.orientation()); });
        }
        [[fallthrough]];
    case HelperOp::key:
    case HelperOp::text:
    case HelperOp::clipboardWrite: {
        // The agent's messages of the same numbers carry the same bytes.
        auto [status, answer] = request(op, payload);
        return {status == 0 ? helperOK : helperFailed, status == 0 ? std::string() : answer};
    }
    case HelperOp::treeRead:
        return {helperOK, helperTree()};
    case HelperOp::foregroundRead:
        return {helperOK, phone_.onPhone([](Phone& shown) {
                    auto front = shown.frontmost();
                    std::string package = front ? adbPackageOf(front->bundleID) : std::string();
                    return package == "com.android.launcher" ? std::string() : package;
                })};
    case HelperOp::clipboardRead:
        return {helperOK, phone_.onPhone([](Phone& shown) { return shown.pasteboard(); })};
    case HelperOp::appListRead: {
        auto apps = phone_.onPhone([](Phone& shown) { return shown.apps(); });
        HelperTreeWriter writer;
        writer.i32(static_cast<std::int32_t>(apps.size()));
        for (const PhoneAppInfo& app : apps) {
            writer.text(adbPackageOf(app.bundleID));
            writer.text(app.displayName);
            writer.text(app.version);
            writer.u8(AdbPackages::listsAsSystem(app) ? 1 : 0);
        }
        return {helperOK, writer.out};
    }
    case HelperOp::treeRelease:
    case HelperOp::inputFlush:
        return {helperOK, ""};
    case HelperOp::notificationRemoval:
        // The shell's notification under that tag, as the helper (the shell's user) may cancel
        // it; one already gone is gone.
        appServices_.removeShellNotification(payload);
        return {helperOK, ""};
    default:
        return {helperUnsupported, "The device's helper has no op " + std::to_string(op) + "."};
    }
}

void AdbFramework::helperPutBack(HelperSession& session) {
    if (session.rotationBefore) {
        const auto degrees = static_cast<std::uint16_t>(*session.rotationBefore * 90);
        std::string body{static_cast<char>(degrees & 0xFF), static_cast<char>(degrees >> 8)};
        request(HelperOp::rotation, body);
        session.rotationBefore.reset();
    }
}

} // namespace obrisk::testbed
