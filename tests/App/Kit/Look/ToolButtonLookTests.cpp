#include "App/Kit/Look/ToolButtonLook.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(ToolButtonLook, TooltipAndHintSayWhyADisabledButtonCannotAct) {
    struct Case {
        ToolButtonState state;
        ToolButtonLook expected;
    };
    const Case cases[] = {
        {{"Devices", "sidebar.left"}, {true, "Devices", "Devices", "", false}},
        {{"Inspect", "scope", true, false, "Connect a device first."},
         {false, "Inspect: Connect a device first.", "Inspect", "Connect a device first.", false}},
        {{"Logs", "x", false, true, "Not now"}, {false, "Logs: Not now", "Logs", "Not now", true}},
        {{"Logs", "x", false, false, ""}, {false, "Logs: ", "Logs", "", false}}, // empty still disables
        {{"Logs", "x", false, true}, {true, "Restore Logs", "Logs", "Minimized. Click to restore.", true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToolButtonLook::of(c.state), c.expected) << c.state.title;
    }
}

TEST(IconFeedback, PressWinsOverActiveWhichWinsOverHoverAndDisabledIgnoresThePointer) {
    using F = IconFeedback::Fill;
    struct Case {
        IconFeedback::Input input;
        IconFeedback expected;
    };
    const Case cases[] = {
        {{}, {F::clear, false, 1, 1}},
        {{.hovering = true}, {F::hover, true, 1, 1}},
        {{.hovering = true, .active = true}, {F::active, true, 1, 1}},
        {{.pressed = true, .active = true}, {F::press, true, 0.96, 1}},
        {{.pressed = true, .reducedMotion = true}, {F::press, true, 1, 1}},
        {{.enabled = false, .hovering = true, .pressed = true, .active = true}, {F::active, true, 1, 0.35}},
        {{.preview = ControlPreview::pressed}, {F::press, true, 0.96, 1}},
        {{.preview = ControlPreview::hover}, {F::hover, true, 1, 1}},
        {{.preview = ControlPreview::focused}, {F::clear, false, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IconFeedback::of(c.input), c.expected);
    }
}

} // namespace
} // namespace obrisk
