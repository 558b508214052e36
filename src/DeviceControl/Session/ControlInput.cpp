#include "DeviceControl/Session/ControlInput.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlKey.h"
#include "DeviceControl/Screen/ControlTree.h"
#include "DeviceControl/Screen/ScreenText.h"
#include "DeviceControl/Session/ControlFill.h"

#include <algorithm>
#include <array>

namespace obrisk {

namespace {

constexpr std::int64_t longestGesture = 60000;
constexpr std::int64_t gestureSteps = 12;
constexpr double pinchSpread = 0.15;

constexpr std::array<std::string_view, 5> authenticationWords{"passcode", "face id", "faceid", "touch id",
                                                              "biometric"};

ControlTarget endpoint(const ControlArgs& args, std::string_view name) {
    auto nested = args.object(name);
    if (!nested) {
        throw ControlInvalid("device_swipe needs from and to, each a selector or x and y.");
    }
    return nested->target();
}

ControlInput::Tap readTap(std::string_view tool, const ControlArgs& args) {
    ControlInput::Tap tap{args.target()};
    tap.milliseconds = args.integer("milliseconds", 600, 1, longestGesture);
    tap.longPress = tool == "device_long_press";
    return tap;
}

ControlInput::Swipe readSwipe(const ControlArgs& args) {
    ControlTarget from = endpoint(args, "from");
    ControlTarget to = endpoint(args, "to");
    return {std::move(from), std::move(to), args.integer("milliseconds", 250, 1, longestGesture)};
}

ControlInput::Pinch readPinch(const ControlArgs& args) {
    ControlInput::Pinch pinch;
    pinch.scale = args.number("scale", 0.1, 10);
    pinch.milliseconds = args.integer("milliseconds", 300, 1, longestGesture);
    // A lone "y" does not move the centre: only these two keys ask for a target.
    if (args.values().contains("selector") || args.values().contains("x")) {
        pinch.target = args.target();
    }
    return pinch;
}

ControlInput::Scroll readScroll(const ControlArgs& args) {
    ControlScroll scroll;
    scroll.direction = args.choice<ControlScroll::Direction>("direction");
    scroll.distance = args.given("distance") ? args.number("distance", 0.05, 0.9) : 0.5;
    scroll.within = args.selector("selector");
    scroll.until = args.selector("until");
    scroll.maxSwipes = args.integer("maxSwipes", 12, 1, 100);
    scroll.pause = std::chrono::milliseconds(200);
    return {std::move(scroll)};
}

ControlInput::Type readType(const ControlArgs& args) {
    const JSONValue* given = args.given("text");
    const std::string* text = given ? given->asString() : nullptr;
    if (!text) {
        throw ControlInvalid("text must be a string.");
    }
    ControlInput::Type type{*text};
    type.clear = args.boolean("clear", false);
    type.submit = args.boolean("submit", false);
    type.selector = args.selector("selector");
    return type;
}

ControlInput::Press readPress(const ControlArgs& args) {
    ControlInput::Press press{args.string("key")};
    if (!choiceFromRaw<ControlKey>(press.key) && press.key != "siri" && press.key != "mute") {
        throw ControlInvalid("Unknown named key.");
    }
    press.count = args.integer("count", 1, 1, 100);
    for (const std::string& name : args.strings("modifiers")) {
        auto modifier = choiceFromRaw<ControlModifier>(name);
        if (!modifier) {
            throw ControlInvalid("Unknown modifier: " + controlEcho(name) + ".");
        }
        press.modifiers.push_back(*modifier);
    }
    return press;
}

} // namespace

ControlInput ControlInput::read(std::string_view tool, const ControlArgs& args) {
    if (tool == "device_tap" || tool == "device_long_press") {
        return {readTap(tool, args)};
    }
    if (tool == "device_swipe") {
        return {readSwipe(args)};
    }
    if (tool == "device_pinch") {
        return {readPinch(args)};
    }
    if (tool == "device_scroll") {
        return {readScroll(args)};
    }
    if (tool == "device_type") {
        return {readType(args)};
    }
    return {readPress(args)};
}

UnitPoint ControlInput::pointOnScreen(const ControlNode& node, const ControlSelector& given) {
    if (!node.isOnScreen()) {
        throw ControlError::unavailable(given.summary() + " is off screen. Scroll it into view first.");
    }
    return node.frame.center();
}

std::vector<ControlNode> ControlInput::focusedFields(const ControlTree& tree) {
    std::vector<ControlNode> fields;
    for (const ControlNode* node : tree.nodes()) {
        if (node->focused && node->role == "field") {
            fields.push_back(*node);
        }
    }
    return fields;
}

bool ControlInput::tapFocused(const ControlTree& after, UnitPoint at,
                              const std::vector<ControlNode>& focusedBefore) {
    for (const ControlNode& field : focusedFields(after)) {
        const UnitRect& frame = field.frame;
        const bool under = at.x >= frame.x && at.x <= frame.x + frame.width && at.y >= frame.y &&
                           at.y <= frame.y + frame.height;
        const bool brought =
            std::none_of(focusedBefore.begin(), focusedBefore.end(),
                         [&](const ControlNode& earlier) { return ControlFill::sameField(earlier, field); });
        if (under || brought) {
            return true;
        }
    }
    return false;
}

bool ControlInput::asksForAuthentication(const ControlTree& tree) {
    for (const ControlNode* node : tree.nodes()) {
        std::string joined;
        for (const auto* part : {&node->label, &node->id, &node->nativeClass}) {
            if (!*part) {
                continue;
            }
            if (!joined.empty()) {
                joined += ' ';
            }
            joined += **part;
        }
        std::string lowered = screentext::lowercased(joined);
        for (std::string_view word : authenticationWords) {
            if (lowered.find(word) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

ControlGesture ControlInput::pinchGesture(UnitPoint center, double scale, std::int64_t milliseconds) {
    return ControlGesture::pinch(center, scale, pinchSpread, milliseconds, gestureSteps);
}

ControlGesture ControlInput::swipeGesture(UnitPoint from, UnitPoint to, std::int64_t milliseconds) {
    return ControlGesture::swipe(from, to, milliseconds, gestureSteps);
}

} // namespace obrisk
