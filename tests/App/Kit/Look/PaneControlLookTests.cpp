#include "App/Kit/Look/PaneControlLook.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Role = Tint::Role;
constexpr Tint clear{};

struct ButtonCase {
    const char* name;
    PaneButtonLook::Input input;
    Tint fill;
    Tint outline;
    double outlineWidth;
    double scale;
    double opacity;
};

TEST(PaneButtonLook, FillOutlineScaleAndOpacityFollowKindAndState) {
    using K = ButtonKind;
    const ButtonCase cases[] = {
        {"secondary at rest", {.kind = K::secondary}, {Role::primary, 0.07}, {Role::primary, 0.09}, 1, 1, 1},
        {"secondary hovered",
         {.kind = K::secondary, .hovering = true},
         {Role::primary, 0.12},
         {Role::primary, 0.09},
         1,
         1,
         1},
        {"primary at rest", {.kind = K::primary}, {Role::accent, 1}, clear, 0, 1, 1},
        {"primary hovered", {.kind = K::primary, .hovering = true}, {Role::accent, 0.85}, clear, 0, 1, 1},
        {"primary pressed", {.kind = K::primary, .pressed = true}, {Role::accent, 0.85}, clear, 0, 0.97, 1},
        {"plain at rest", {.kind = K::plain}, clear, clear, 0, 1, 1},
        {"plain hovered", {.kind = K::plain, .hovering = true}, {Role::primary, 0.12}, clear, 0, 1, 1},
        {"destructive at rest", {.kind = K::destructive}, {Role::red, 0.08}, {Role::red, 0.25}, 1, 1, 1},
        {"destructive hot",
         {.kind = K::destructive, .hovering = true},
         {Role::red, 0.16},
         {Role::red, 0.25},
         1,
         1,
         1},
        {"focused primary",
         {.kind = K::primary, .focused = true},
         {Role::accent, 1},
         {Role::accent, 1},
         1.5,
         1,
         1},
        {"focused plain", {.kind = K::plain, .focused = true}, clear, {Role::accent, 1}, 1.5, 1, 1},
        {"focus preview",
         {.kind = K::secondary, .preview = ControlPreview::focused},
         {Role::primary, 0.07},
         {Role::accent, 1},
         1.5,
         1,
         1},
        {"hover preview",
         {.kind = K::secondary, .preview = ControlPreview::hover},
         {Role::primary, 0.12},
         {Role::primary, 0.09},
         1,
         1,
         1},
        {"disabled ignores hover",
         {.kind = K::secondary, .enabled = false, .hovering = true},
         {Role::primary, 0.07},
         {Role::primary, 0.09},
         1,
         1,
         0.45},
        {"disabled hover preview",
         {.kind = K::secondary, .enabled = false, .preview = ControlPreview::hover},
         {Role::primary, 0.07},
         {Role::primary, 0.09},
         1,
         1,
         0.45},
        {"disabled pressed preview",
         {.kind = K::secondary, .enabled = false, .preview = ControlPreview::pressed},
         {Role::primary, 0.12},
         {Role::primary, 0.09},
         1,
         0.97,
         0.45},
        {"reduced motion press",
         {.kind = K::secondary, .pressed = true, .reducedMotion = true},
         {Role::primary, 0.12},
         {Role::primary, 0.09},
         1,
         1,
         1},
    };
    for (const ButtonCase& c : cases) {
        PaneButtonLook look = PaneButtonLook::of(c.input);
        EXPECT_EQ(look.fill, c.fill) << c.name;
        EXPECT_EQ(look.outline, c.outline) << c.name;
        EXPECT_DOUBLE_EQ(look.outlineWidth, c.outlineWidth) << c.name;
        EXPECT_DOUBLE_EQ(look.scale, c.scale) << c.name;
        EXPECT_DOUBLE_EQ(look.opacity, c.opacity) << c.name;
    }
}

TEST(PaneButtonLook, LabelColourWeightAndPaddingPerKind) {
    struct Case {
        ButtonKind kind;
        Tint label;
        bool semibold;
        double padding;
    };
    const Case cases[] = {
        {ButtonKind::primary, {Role::white, 1}, true, 10},
        {ButtonKind::secondary, {Role::primary, 1}, false, 10},
        {ButtonKind::plain, {Role::primary, 1}, false, 8},
        {ButtonKind::destructive, {Role::red, 1}, false, 10},
    };
    for (const Case& c : cases) {
        PaneButtonLook look = PaneButtonLook::of({.kind = c.kind});
        EXPECT_EQ(look.label, c.label);
        EXPECT_EQ(look.semibold, c.semibold);
        EXPECT_DOUBLE_EQ(look.horizontalPadding, c.padding);
    }
}

TEST(PaneBoxLook, FieldErrorWinsOverFocusAndPreviewsOtherThanFocusChangeNothing) {
    struct Case {
        const char* name;
        PaneBoxLook::Input input;
        PaneBoxLook expected;
    };
    const PaneBoxLook rest{};
    const Case cases[] = {
        {"at rest", {}, rest},
        {"hovered", {.hovering = true}, {{Role::primary, 0.12}, {Role::primary, 0.09}, 1, 1}},
        {"focused", {.focused = true}, {{Role::primary, 0.07}, {Role::accent, 1}, 1.5, 1}},
        {"focus preview",
         {.preview = ControlPreview::focused},
         {{Role::primary, 0.07}, {Role::accent, 1}, 1.5, 1}},
        {"error while focused",
         {.focused = true, .hasError = true},
         {{Role::primary, 0.07}, {Role::red, 1}, 1.5, 1}},
        {"hover preview", {.preview = ControlPreview::hover}, rest},
        {"pressed preview", {.preview = ControlPreview::pressed}, rest},
        {"disabled hovered",
         {.enabled = false, .hovering = true},
         {{Role::primary, 0.07}, {Role::primary, 0.09}, 1, 0.45}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PaneBoxLook::field(c.input), c.expected) << c.name;
    }
}

TEST(PaneBoxLook, DropdownFollowsThePointerWhileDisabledAndOnlyThePreviewForFocus) {
    PaneBoxLook disabledHover = PaneBoxLook::dropdown({.enabled = false, .hovering = true});
    EXPECT_EQ(disabledHover.fill, ControlTints::hoverFill);
    EXPECT_DOUBLE_EQ(disabledHover.opacity, 0.45);
    EXPECT_EQ(PaneBoxLook::dropdown({.preview = ControlPreview::hover}).fill, ControlTints::hoverFill);
    EXPECT_EQ(PaneBoxLook::dropdown({.focused = true}).outline, ControlTints::hairline);
    PaneBoxLook previewFocus = PaneBoxLook::dropdown({.preview = ControlPreview::focused});
    EXPECT_EQ(previewFocus.outline, ControlTints::focusRing);
    EXPECT_DOUBLE_EQ(previewFocus.outlineWidth, 1.5);
}

} // namespace
} // namespace obrisk
