#pragma once

// The input verbs' arguments and the device-free rules behind them. An input call reads and checks
// every argument here, in a fixed order, before it takes the device's gate; the first bad one ends
// the call with ControlInvalid and nothing is sent.
//
//   ControlInput input = ControlInput::read("device_swipe", args);
//   if (auto* swipe = std::get_if<ControlInput::Swipe>(&input.verb)) ...
//   UnitPoint at = ControlInput::pointOnScreen(node, selector);  // unavailable when off screen
//   if (ControlInput::asksForAuthentication(tree)) ...           // never type there
//
// Pulls DeviceController.h (for ControlModifier): include it where input is carried out, not in
// widely used headers.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlGesture.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "DeviceControl/Session/ControlScroll.h"
#include "DeviceControl/Session/DeviceController.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace obrisk {

class ControlTree;

struct ControlInput {
    // "device_tap" and "device_long_press"; `milliseconds` is checked for both, held only by the
    // long press.
    struct Tap {
        ControlTarget target;
        std::int64_t milliseconds = 600;
        bool longPress = false;
    };
    struct Swipe {
        ControlTarget from;
        ControlTarget to;
        std::int64_t milliseconds = 250;
    };
    // Without a target the pinch centres on the screen.
    struct Pinch {
        double scale = 1;
        std::int64_t milliseconds = 300;
        std::optional<ControlTarget> target{};
    };
    struct Scroll {
        ControlScroll scroll;
    };
    struct Type {
        std::string text;
        bool clear = false;
        bool submit = false;
        // The field to tap before typing.
        std::optional<ControlSelector> selector{};
    };
    // `key` as the agent wrote it: a ControlKey wire name, "siri" or "mute".
    struct Press {
        std::string key;
        std::int64_t count = 1;
        std::vector<ControlModifier> modifiers{};
    };

    std::variant<Tap, Swipe, Pinch, Scroll, Type, Press> verb;

    // Any tool name other than the first six input tools reads as "device_press".
    static ControlInput read(std::string_view tool, const ControlArgs& args);

    // The centre of `node` when it is on screen; otherwise unavailable "<summary of `given`> is off
    // screen. Scroll it into view first."
    static UnitPoint pointOnScreen(const ControlNode& node, const ControlSelector& given);

    // Whether a tap at `at` has given a text field the focus in `after`: a focused field lies under
    // the point, or a field is focused that was not among `focusedBefore` (the tap brought it up).
    static bool tapFocused(const ControlTree& after, UnitPoint at,
                           const std::vector<ControlNode>& focusedBefore);
    // The focused text fields of a tree.
    static std::vector<ControlNode> focusedFields(const ControlTree& tree);
    static constexpr std::string_view unfocusedTextSuffix =
        " took no text field's focus, so nothing was typed. Tap a text field, or type without a selector.";

    // Whether an element of the tree names a passcode or biometric prompt in its label, id or
    // native class. Values are never looked at: what a person typed cannot trigger it.
    static bool asksForAuthentication(const ControlTree& tree);
    static constexpr std::string_view authenticationRefusal =
        "Authentication requires a person. Never enter a device passcode through agent tools.";

    // The two-finger pinch of "device_pinch": 0.15 to either side of the centre at first, 13 samples.
    static ControlGesture pinchGesture(UnitPoint center, double scale, std::int64_t milliseconds);
    // The one-finger swipe of "device_swipe": 13 samples.
    static ControlGesture swipeGesture(UnitPoint from, UnitPoint to, std::int64_t milliseconds);
};

} // namespace obrisk
