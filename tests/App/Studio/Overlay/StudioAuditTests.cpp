/*
 * Runs StudioAudit over small hand-built control trees and painted pictures and compares the
 * findings word for word. Frames are fractions of the screen, so ScreenMetrics decides their size
 * in units, and the picture, when there is one, feeds the contrast rule. The tests move from the
 * text helpers spokenText and showsText, through the label and target rules, to ContrastSample on
 * its own and finally the order of findings from all three rules. Pictures come from textPicture,
 * whose ink rows start where the text frames do.
 */
#include "App/Studio/Overlay/StudioAudit.h"
#include "Platform/Image/RasterImage.h"

#include "AuditFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk::studio {
namespace studioAuditTests {

using auditFixture::node;
using auditFixture::screen;

// Flattens findings to strings so that one comparison covers rule, element, wording and order. The
// id is the rule's title and the node's id joined by "|", as in "Small touch target|e6".
std::vector<std::string> details(const std::vector<AuditFinding>& findings) {
    std::vector<std::string> out;
    for (const AuditFinding& finding : findings) {
        out.push_back(finding.id() + ": " + finding.detail);
    }
    return out;
}

// 1179 × 2556 pixels at density 3 are 393 × 852 pt, the size the fractions below are multiplied
// by.
const ScreenMetrics phone{1179, 2556, 3, ScreenUnit::pt};

TEST(StudioAudit, SpokenTextFallsBackFromLabelToValueToChildren) {
    ControlNode cell = node("c", "cell", {0, 0, 1, 0.1}, true);
    cell.label = " \t\u00A0"; // blanks, the no-break space among them, say nothing
    // The image child has neither label nor value. It must add nothing to the joined text, not
    // even an empty entry between commas.
    cell.children = {node("i", "image", {0, 0, 0.1, 0.1}), node("t1", "text", {0.1, 0, 0.4, 0.1}),
                     node("t2", "text", {0.5, 0, 0.4, 0.1})};
    cell.children[1].label = "Inbox";
    cell.children[2].value = "3 unread";
    EXPECT_EQ(spokenText(cell), "Inbox, 3 unread");
    cell.value = "\n";
    EXPECT_EQ(spokenText(cell), "\n"); // a line break is text
    cell.label = " Mail ";
    EXPECT_EQ(spokenText(cell), " Mail "); // as stored, not trimmed

    EXPECT_TRUE(showsText(cell.children[1]));
    EXPECT_FALSE(showsText(cell)); // has children
    ControlNode silentButton = node("b", "button", {0, 0, 0.2, 0.1}, true);
    EXPECT_FALSE(showsText(silentButton));
    silentButton.label = "Go";
    EXPECT_TRUE(showsText(silentButton));
    // A frame from x = 1.0 starts where the screen ends. Sharing that edge does not count as being
    // visible, so the label no longer matters.
    silentButton.frame.x = 1.0; // touches the right edge only
    EXPECT_FALSE(showsText(silentButton));
}

TEST(StudioAudit, LabelAndTargetRulesOnInteractiveEnabledElementsOnly) {
    ControlNode blank = node("e1", "button", {0.1, 0.1, 0.2, 0.1}, true);
    blank.label = "  ";
    blank.id = "login";
    // The button has no label of its own but speaks its child's "Sign in", so the label rule
    // leaves it alone.
    ControlNode labelledByChild = node("e2", "button", {0.1, 0.3, 0.2, 0.1}, true);
    labelledByChild.children = {node("e3", "text", {0.1, 0.3, 0.2, 0.1})};
    labelledByChild.children[0].label = "Sign in";
    // At 0.01 of the screen this is 3.93 × 8.52 pt and has no label. It would break both rules if
    // it were enabled; e5 has the same size but is not interactive.
    ControlNode disabled = node("e4", "button", {0.1, 0.5, 0.01, 0.01}, true);
    disabled.enabled = false;
    ControlNode decorative = node("e5", "image", {0.1, 0.6, 0.01, 0.01});
    ControlNode small = node("e6", "switch", {0.1, 0.7, 0.1, 0.05}, true); // 39.3 × 42.6 pt
    small.label = "Wi-Fi";
    // The group lies wholly off the screen and is not reported, but the walk still goes into its
    // children. e8 is on the screen at 117.9 × 85.2 pt, so only its missing label is found.
    ControlNode offScreen = node("e7", "group", {1.0, 0, 0.5, 0.5}, true);
    offScreen.children = {node("e8", "button", {0.5, 0.85, 0.3, 0.1}, true)};

    auto findings = StudioAudit().audit(
        screen({blank, labelledByChild, disabled, decorative, small, offScreen}), phone, nullptr);
    EXPECT_EQ(details(findings),
              (std::vector<std::string>{
                  "Missing label|e1: This button (login) has nothing for a screen reader to say.",
                  "Small touch target|e6: 39 x 43 pt, under the 44 pt minimum.",
                  "Missing label|e8: This button has nothing for a screen reader to say.",
              }));
    EXPECT_EQ(findings[0].frame, blank.frame);
    // Titles are matched exactly, case included.
    EXPECT_EQ(ruleFromTitle("Low contrast"), AuditFinding::Rule::lowContrast);
    EXPECT_FALSE(ruleFromTitle("low contrast"));
}

TEST(StudioAudit, TargetMinimumsAndTheRoundingBoundary) {
    struct Case {
        double units; // width and height in units
        ScreenUnit unit;
        bool flagged;
    };
    // Sizes are rounded before they meet the minimum: 43.5 becomes 44 and passes for pt, 43.49
    // becomes 43 and fails. In dp the minimum is 48, so 44 fails and 47.5 passes as 48. The
    // message therefore can't claim that 44 is under 44.
    for (Case c : {Case{43.5, ScreenUnit::pt, false}, Case{43.49, ScreenUnit::pt, true},
                   Case{44, ScreenUnit::pt, false}, Case{44, ScreenUnit::dp, true},
                   Case{47.5, ScreenUnit::dp, false}}) {
        ScreenMetrics metrics{1024, 2048, 2, c.unit}; // 512 × 1024 units: exact binary fractions
        ControlNode target = node("t", "button", {0.2, 0.2, c.units / 512, c.units / 1024}, true);
        target.label = "OK";
        auto findings = StudioAudit().audit(screen({target}), metrics, nullptr);
        EXPECT_EQ(findings.size(), c.flagged ? 1U : 0U) << c.units << " " << screenUnitName(c.unit);
    }
    ControlNode wide = node("w", "button", {0.2, 0.2, 44.0 / 512, 44.0 / 1024}, true); // 44 × 44 dp
    wide.label = "OK";
    EXPECT_EQ(details(StudioAudit().audit(screen({wide}), {1024, 2048, 2, ScreenUnit::dp}, nullptr)),
              (std::vector<std::string>{"Small touch target|w: 44 x 44 dp, under the 48 dp minimum."}));
    // No density: the sizes are not finite and nothing is judged.
    EXPECT_TRUE(StudioAudit().audit(screen({wide}), {1024, 2048, 0, ScreenUnit::dp}, nullptr).empty());
}

// A 100 × 200 white picture with one box of `ink` covering `inkShare` of the text element's area
// (rows 20 to 20 + rows, columns 10 to 90).
RasterImage textPicture(int rows, PickedColor ink, int inkColumns, PickedColor paper = {255, 255, 255, 255}) {
    // Only the three colour channels are written below, so the alpha stays as filled left it,
    // whatever the PickedColor says.
    RasterImage image = RasterImage::filled(100, 200, PixelFormat::rgba8);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 100; ++x) {
            bool isInk = y >= 20 && y < 20 + rows && x >= 10 && x < 10 + inkColumns;
            PickedColor c = isInk ? ink : paper;
            std::uint8_t* p = image.row(y) + x * 4;
            p[0] = c.red;
            p[1] = c.green;
            p[2] = c.blue;
        }
    }
    return image;
}

TEST(StudioAudit, ContrastOnPicturesWithKnownRatios) {
    const ScreenMetrics metrics{100, 200, 1, ScreenUnit::pt};
    struct Case {
        int rows; // text height in points
        PickedColor ink;
        const char* finding; // nothing: passes
    };
    // The same ink fails at 20 points and passes at 30, because large text needs only 3:1. The
    // 4.46 case shows that the verdict uses the unrounded ratio: it is printed as 4.5:1 and still
    // fails 4.5:1.
    const std::vector<Case> cases{
        {30, {131, 131, 246, 255}, nullptr}, // 3.2:1, large text
        {20, {131, 131, 246, 255}, "3.2:1 needs 4.5:1. #8383F6 on #FFFFFF."},
        {20, {0, 139, 24, 255}, "4.5:1 needs 4.5:1. #008B18 on #FFFFFF."}, // 4.46 rounds up
        {20, {0, 0, 0, 255}, nullptr}, // 21:1
        {24, {180, 180, 180, 255}, "2.1:1 needs 3:1. #B4B4B4 on #FFFFFF."}, // 24 is large
    };
    for (const Case& c : cases) {
        // On a picture 200 points high, 0.1 puts the frame's top at row 20 and rows / 200 makes it
        // end with the ink. Twenty ink columns of 80 cover a quarter of the box.
        ControlNode label = node("t", "text", {0.1, 0.1, 0.8, c.rows / 200.0});
        label.label = "Hello";
        RasterImage picture = textPicture(c.rows, c.ink, 20);
        auto findings = StudioAudit().audit(screen({label}), metrics, &picture);
        std::vector<std::string> expected;
        if (c.finding) {
            expected.push_back(std::string("Low contrast|t: ") + c.finding);
        }
        EXPECT_EQ(details(findings), expected) << c.rows;
    }
}

TEST(StudioAudit, ContrastNeedsADominantBackgroundAVisibleInkAndTwoPixels) {
    // make returns an optional that is dereferenced unchecked, so these pictures must be ones it
    // accepts.
    PixelGrid grid = *PixelGrid::make(textPicture(20, {180, 180, 180, 255}, 20), std::nullopt, 4096);
    EXPECT_TRUE(ContrastSample::measure(grid, {10, 20, 80, 20}));
    // Ink 1 column of 80 is 1.25 %: under 2 %, so only the background is there.
    PixelGrid faint = *PixelGrid::make(textPicture(20, {0, 0, 0, 255}, 1), std::nullopt, 4096);
    EXPECT_FALSE(ContrastSample::measure(faint, {10, 20, 80, 20}));
    // Two columns of 80 are 2.5 %: judged.
    PixelGrid thin = *PixelGrid::make(textPicture(20, {0, 0, 0, 255}, 2), std::nullopt, 4096);
    EXPECT_TRUE(ContrastSample::measure(thin, {10, 20, 80, 20}));
    // Ink over 66 % of the box leaves the white 34 %: the ink itself is the background.
    auto inverted = ContrastSample::measure(
        *PixelGrid::make(textPicture(20, {0, 0, 0, 255}, 53), std::nullopt, 4096), {10, 20, 80, 20});
    ASSERT_TRUE(inverted);
    EXPECT_EQ(inverted->background, (PickedColor{0, 0, 0, 255}));
    EXPECT_EQ(inverted->foreground, (PickedColor{255, 255, 255, 255}));
    // Three colours of a third each: none covers 35 %.
    RasterImage thirds = RasterImage::filled(90, 10, PixelFormat::rgba8);
    // Columns 0 to 29 keep the fill, 30 to 59 get full red and 60 to 89 full green: 30 of 90
    // columns, or 33.3 %, for each colour.
    for (int y = 0; y < 10; ++y) {
        for (int x = 30; x < 90; ++x) {
            thirds.row(y)[x * 4 + (x < 60 ? 0 : 1)] = 255;
        }
    }
    EXPECT_FALSE(ContrastSample::measure(*PixelGrid::make(thirds, std::nullopt, 4096), {0, 0, 90, 10}));
    // Boxes thinner than 2 pixels once cut to the grid, or wholly outside it.
    EXPECT_FALSE(ContrastSample::measure(grid, {10, 20, 80, 1}));
    // Five columns are asked for, but the picture ends at 100, so only column 99 is left.
    EXPECT_FALSE(ContrastSample::measure(grid, {99, 20, 5, 20}));
    EXPECT_FALSE(ContrastSample::measure(grid, {200, 300, 20, 20}));
    // A fractional box is widened outward: 1.2 rows from 20.5 cover rows 20 and 21.
    EXPECT_TRUE(ContrastSample::measure(grid, {10, 20.5, 80, 1.2}));
}

TEST(StudioAudit, FindingsFollowTreeOrderAndNoPictureMeansNoContrast) {
    // This is 10 × 4 pt. It lies on ink, but it has no text to show, so the contrast rule passes
    // over it even with a picture.
    ControlNode button = node("b", "button", {0.1, 0.1, 0.1, 0.02}, true); // small and silent
    ControlNode text = node("t", "text", {0.1, 0.1, 0.8, 0.1});
    text.label = "Hello";
    ControlNode tree = screen({button, text});
    RasterImage picture = textPicture(20, {180, 180, 180, 255}, 20);
    auto withPicture = StudioAudit().audit(tree, {100, 200, 1, ScreenUnit::pt}, &picture);
    std::vector<std::string> ids;
    for (const AuditFinding& f : withPicture) {
        ids.push_back(f.id());
    }
    // Both findings on the button come before the text's: rules run within a node, label before
    // target, and nodes follow the tree.
    EXPECT_EQ(ids, (std::vector<std::string>{"Missing label|b", "Small touch target|b", "Low contrast|t"}));
    EXPECT_EQ(StudioAudit().audit(tree, {100, 200, 1, ScreenUnit::pt}, nullptr).size(), 2U);
    // An empty picture must act like a null one: contrast is skipped and the other two rules still
    // report.
    RasterImage unreadable;
    EXPECT_EQ(StudioAudit().audit(tree, {100, 200, 1, ScreenUnit::pt}, &unreadable).size(), 2U);
}

} // namespace studioAuditTests
} // namespace obrisk::studio
