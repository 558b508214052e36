/*
 * Checks the value types passed around device control: points, screen nodes, selectors, gestures,
 * named choices, log lines and apps. Most tests pin the exact encoded text, then read JSON back
 * and compare with the original value. The common rule is that an absent optional is left out when
 * writing, while null and a missing key read the same. Required members have no fallback, so
 * leaving one out makes decoding throw.
 */
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Protocol/ControlGesture.h"
#include "DeviceControl/Protocol/ControlKey.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace obrisk {
namespace {

TEST(UnitPointJSON, RoundsToFourDecimalsHalvesAwayFromZero) {
    struct Case {
        UnitPoint point;
        const char* written;
    };
    // Four decimals, with ties going away from zero: 0.00025 is 2.5 ten-thousandths and becomes
    // 0.0003, and -0.00005 becomes -0.0001 rather than zero. Values outside 0 to 1 are rounded but
    // not clamped, as 1.2346 shows.
    const Case cases[] = {
        {{0.123449, 0.5}, R"({"x":0.1234,"y":0.5})"},
        {{0.12345, 0.00025}, R"({"x":0.1235,"y":0.0003})"},
        {{1.23456, -0.5}, R"({"x":1.2346,"y":-0.5})"},
        {{-0.00005, 1}, R"({"x":-0.0001,"y":1.0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(c.point.json().encoded(), c.written);
    }
    // The center is the origin plus half the size: 0.25 + 0.25 and 0.5 + 0.125.
    EXPECT_EQ((UnitRect{0.25, 0.5, 0.5, 0.25}.center()), (UnitPoint{0.5, 0.625}));
}

// A window holding a group and a text leaf, with the same leaf again inside the group. That gives
// three levels, enough to show that encoding, equality and hashing descend past the direct
// children.
ControlNode sampleTree() {
    ControlNode leaf{.ref = "e3", .role = "text", .label = "Hello", .frame = {0.1, 0.2, 0.3, 0.4}};
    ControlNode middle{.ref = "e2",
                       .role = "group",
                       .id = "g",
                       .frame = {0, 0, 1, 0.5},
                       .interactive = true,
                       .children = {leaf}};
    return ControlNode{.ref = "e1",
                       .role = "window",
                       .nativeClass = "Window",
                       .frame = {0, 0, 1, 1},
                       .children = {middle, leaf}};
}

TEST(ControlNodeJSON, WritesOptionalMembersOnlyWhenPresentAndReadsBack) {
    ControlNode bare{.ref = "e1", .role = "button", .frame = {0, 0, 0.5, 0.5}, .enabled = false};
    // The unset label, id and class name are missing from the text, but an empty children list and
    // the false flags are written, because readers require children.
    EXPECT_EQ(
        bare.toJSON().encoded(),
        R"({"children":[],"enabled":false,"focused":false,"frame":{"height":0.5,"width":0.5,"x":0.0,"y":0.0},"interactive":false,"ref":"e1","role":"button"})");

    auto tree = sampleTree();
    // Goes through text, not just the JSON value, so number formatting is part of the round trip.
    EXPECT_EQ(ControlNode::fromJSON(JSONValue::parse(tree.toJSON().encoded())), tree);
    EXPECT_EQ(std::hash<ControlNode>{}(ControlNode::fromJSON(tree.toJSON())), std::hash<ControlNode>{}(tree));
}

TEST(ControlNodeJSON, NullOptionalsAreAbsentAndMissingRequiredMembersFail) {
    auto parsed = ControlNode::fromJSON(JSONValue::parse(
        R"({"ref":"a","role":"b","label":null,"extra":[1],"frame":{"x":0,"y":0,"width":1,"height":1},"enabled":true,"focused":false,"interactive":false,"children":[]})"));
    EXPECT_EQ(parsed.label, std::nullopt);
    EXPECT_EQ(parsed.frame, (UnitRect{0, 0, 1, 1}));

    auto json = sampleTree().toJSON();
    // An absent children list is an error and is not taken as a leaf.
    json.asObject()->erase("children");
    EXPECT_THROW(ControlNode::fromJSON(json), JSONDecodeError);

    // A failure deep in the tree fails the whole tree and names where.
    auto deep = sampleTree().toJSON();
    // These are references into deep, so the assignment below changes the tree that is decoded,
    // not a copy.
    auto& middle = (*(*deep.asObject())["children"].asArray())[0];
    auto& leaf = (*(*middle.asObject())["children"].asArray())[0];
    (*(*leaf.asObject())["frame"].asObject())["x"] = "left";
    // A try block in place of EXPECT_THROW, because the message is checked as well: it must give
    // the full path from the root to the bad member.
    try {
        ControlNode::fromJSON(deep);
        FAIL() << "expected a decode failure";
    } catch (const JSONDecodeError& error) {
        EXPECT_STREQ(error.what(), "children[0].children[0].frame.x: expected a number");
    }
    EXPECT_THROW(UnitPoint::fromJSON(JSONValue::parse(R"({"x":1})")), JSONDecodeError);
    EXPECT_THROW(UnitPoint::fromJSON(JSONValue::parse(R"([1,2])")), JSONDecodeError);
    EXPECT_EQ(UnitPoint::fromJSON(JSONValue::parse(R"({"x":1,"y":0.5,"z":3})")), (UnitPoint{1, 0.5}));
}

TEST(ControlNodeEquality, DeepDifferencesCount) {
    auto a = sampleTree();
    auto b = sampleTree();
    EXPECT_EQ(a, b);
    b.children[0].children[0].focused = true;
    EXPECT_NE(a, b);
    // Unequal values may in general share a hash; this pair differs just in a grandchild's focused
    // flag, so distinct hashes show that hashing reaches that depth.
    EXPECT_NE(std::hash<ControlNode>{}(a), std::hash<ControlNode>{}(b));
}

TEST(ControlSelectorJSON, WritesOnlyGivenFields) {
    EXPECT_EQ(ControlSelector{}.toJSON().encoded(), "{}");
    EXPECT_EQ(ControlSelector{.text = "OK"}.toJSON().encoded(), R"({"text":"OK"})");
    EXPECT_EQ(ControlSelector::fromJSON(JSONValue::parse("{}")), ControlSelector{});
    ControlSelector full{"r", "i", "t", "button", "UIButton", 2};
    EXPECT_EQ(ControlSelector::fromJSON(full.toJSON()), full);
    // Null fields and a missing field decode to the same selector.
    EXPECT_EQ(ControlSelector::fromJSON(JSONValue::parse(R"({"id":null,"index":null,"role":"x"})")),
              ControlSelector{.role = "x"});
    EXPECT_THROW(ControlSelector::fromJSON(JSONValue::parse(R"({"index":1.5})")), JSONDecodeError);
}

TEST(ControlGestureBuilders, TapLongPressAndSwipe) {
    using S = ControlGesture::Sample;
    // A tap is two samples on the same point 1 ms apart, and a long press is the same shape with a
    // longer time.
    EXPECT_EQ(ControlGesture::tap({0.5, 0.5}),
              (ControlGesture{{S{{0.5, 0.5}, std::nullopt, 0}, S{{0.5, 0.5}, std::nullopt, 1}}}));
    EXPECT_EQ(ControlGesture::longPress({0.2, 0.3}, 800),
              (ControlGesture{{S{{0.2, 0.3}, std::nullopt, 0}, S{{0.2, 0.3}, std::nullopt, 800}}}));

    auto swipe = ControlGesture::swipe({0.5, 0.8}, {0.5, 0.2}, 300, 3);
    ASSERT_EQ(swipe.samples.size(), 4u);
    // Three steps make four samples, since both ends are included; y falls by 0.2 and time rises
    // by 100 ms per step.
    const double ys[] = {0.8, 0.6, 0.4, 0.2};
    for (int i = 0; i < 4; ++i) {
        // Interpolated values may differ in the last bits, so y is compared with tolerance. x has
        // equal ends and must stay exact.
        EXPECT_DOUBLE_EQ(swipe.samples[i].point.y, ys[i]);
        EXPECT_EQ(swipe.samples[i].point.x, 0.5);
        EXPECT_EQ(swipe.samples[i].atMilliseconds, 100 * i);
        EXPECT_FALSE(swipe.samples[i].second);
    }
    EXPECT_EQ(swipe.samples[0].point, (UnitPoint{0.5, 0.8}));

    std::vector<std::int64_t> times;
    for (const auto& sample : ControlGesture::swipe({0, 0}, {1, 1}, 100, 3).samples) {
        times.push_back(sample.atMilliseconds);
    }
    // Times are cut down to whole milliseconds, 200 / 3 giving 66, yet the last one still lands on
    // the full 100.
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 33, 66, 100}));

    // Step counts below one act as a single step, leaving the two end points.
    for (std::int64_t steps : {0, -5}) {
        auto two = ControlGesture::swipe({0.1, 0.1}, {0.9, 0.9}, 250, steps);
        EXPECT_EQ(two, (ControlGesture{{S{{0.1, 0.1}, std::nullopt, 0}, S{{0.9, 0.9}, std::nullopt, 250}}}));
    }
    // Both calls would overflow 64-bit arithmetic when a time is multiplied by a step number, for
    // example INT64_MAX / 2 times 3. They must throw before a sample list is built.
    EXPECT_THROW(ControlGesture::swipe({0, 0}, {1, 1}, 100, INT64_MAX), std::invalid_argument);
    EXPECT_THROW(ControlGesture::swipe({0, 0}, {1, 1}, INT64_MAX / 2, 3), std::invalid_argument);
}

TEST(ControlGestureJSON, SecondFingerOptionalAndTimeRequired) {
    ControlGesture twoFingers{{{{0.1, 0.2}, UnitPoint{0.3, 0.4}, 0}, {{0.1, 0.2}, std::nullopt, 5}}};
    EXPECT_EQ(
        twoFingers.toJSON().encoded(),
        R"({"samples":[{"atMilliseconds":0,"point":{"x":0.1,"y":0.2},"second":{"x":0.3,"y":0.4}},{"atMilliseconds":5,"point":{"x":0.1,"y":0.2}}]})");
    EXPECT_EQ(ControlGesture::fromJSON(twoFingers.toJSON()), twoFingers);
    auto nullSecond = ControlGesture::Sample::fromJSON(
        JSONValue::parse(R"({"point":{"x":0,"y":0},"second":null,"atMilliseconds":3})"));
    EXPECT_FALSE(nullSecond.second);
    // A sample without a time cannot be placed in the gesture, so there is no default of 0.
    EXPECT_THROW(ControlGesture::Sample::fromJSON(JSONValue::parse(R"({"point":{"x":0,"y":0}})")),
                 JSONDecodeError);
    EXPECT_THROW(ControlGesture::fromJSON(JSONValue::parse("{}")), JSONDecodeError);
}

TEST(ControlChoices, RawValuesMatchExactly) {
    EXPECT_EQ(allCases<ControlKey>().size(), 17u);
    EXPECT_EQ(allCases<ControlKey>().front(), ControlKey::home);
    // The enumerator has a longer name because delete is a C++ keyword; the written form stays
    // "delete".
    EXPECT_EQ(rawValue(ControlKey::deleteKey), "delete");
    EXPECT_EQ(choiceFromRaw<ControlKey>("crownDown"), ControlKey::crownDown);
    EXPECT_TRUE(isWatchOnly(ControlKey::crownDown));
    // Every key must map to its text and back. The count catches a new key that is wrongly marked
    // as watch-only.
    int watchOnly = 0;
    for (ControlKey key : allCases<ControlKey>()) {
        EXPECT_EQ(choiceFromRaw<ControlKey>(rawValue(key)), key);
        watchOnly += isWatchOnly(key);
    }
    EXPECT_EQ(watchOnly, 3);

    // Matching is exact, so a change of case or an underscore gives no value instead of a near
    // match.
    EXPECT_EQ(choiceFromRaw<ControlKey>("Home"), std::nullopt);
    EXPECT_EQ(choiceFromRaw<ControlKey>("volume_up"), std::nullopt);
    EXPECT_EQ(choiceFromRaw<ControlOrientation>("portraitUpsideDown"),
              ControlOrientation::portraitUpsideDown);
    EXPECT_EQ(choiceFromRaw<ControlOrientation>("PortraitUpsideDown"), std::nullopt);
    EXPECT_EQ(choiceFromRaw<ControlPlatform>("ios"), std::nullopt);
    EXPECT_EQ(choiceFromRaw<ControlImageFormat>("JPEG"), std::nullopt);
    EXPECT_EQ(choiceFromRaw<ControlDeviceKind>("androidPhone"), ControlDeviceKind::androidPhone);
    EXPECT_EQ(rawValue(ControlPlatform::iOS), "iOS");

    EXPECT_EQ(choiceToJSON(ControlAppearance::dark).encoded(), R"("dark")");
    EXPECT_EQ(choiceFromJSON<ControlDeviceFormFactor>(JSONValue("foldablePhone")),
              ControlDeviceFormFactor::foldablePhone);
    EXPECT_THROW(choiceFromJSON<ControlKey>(JSONValue("HOME")), JSONDecodeError);
    EXPECT_THROW(choiceFromJSON<ControlKey>(JSONValue(1)), JSONDecodeError);

    // Levels are ordered by rank, with fault highest at 4.
    EXPECT_GT(rank(ControlLogLevel::fault), rank(ControlLogLevel::error));
    EXPECT_LT(rank(ControlLogLevel::debug), rank(ControlLogLevel::info));
    EXPECT_EQ(rank(ControlLogLevel::fault), 4);
}

TEST(ControlLogLineJSON, ProcessOptionalLevelChecked) {
    // This time is too large for 32 bits, so it also shows that the full 64-bit value is written
    // and read.
    ControlLogLine line{1700000000123, ControlLogLevel::warning, std::nullopt, "low memory"};
    EXPECT_EQ(line.toJSON().encoded(),
              R"({"atMilliseconds":1700000000123,"level":"warning","message":"low memory"})");
    EXPECT_EQ(ControlLogLine::fromJSON(line.toJSON()), line);
    auto nullProcess = ControlLogLine::fromJSON(
        JSONValue::parse(R"({"atMilliseconds":1,"level":"info","process":null,"message":"m"})"));
    EXPECT_FALSE(nullProcess.process);
    EXPECT_THROW(
        ControlLogLine::fromJSON(JSONValue::parse(R"({"atMilliseconds":1,"level":"verbose","message":"m"})")),
        JSONDecodeError);

    auto later = line;
    later.atMilliseconds += 1;
    EXPECT_NE(line, later);
    // The repeated line collapses, and the one that is 1 ms later stays separate.
    std::unordered_set<ControlLogLine> lines{line, line, later};
    EXPECT_EQ(lines.size(), 2u);
}

TEST(ControlAppJSON, NameAndVersionOptionalIsSystemRequired) {
    ControlApp app{"com.example.app", std::nullopt, std::nullopt, false};
    EXPECT_EQ(app.toJSON().encoded(), R"({"id":"com.example.app","isSystem":false})");
    ControlApp full{"com.example.app", "Example", "1.2", true};
    EXPECT_EQ(ControlApp::fromJSON(JSONValue::parse(full.toJSON().encoded())), full);
    // isSystem has to be stated; a missing flag is not read as false.
    EXPECT_THROW(ControlApp::fromJSON(JSONValue::parse(R"({"id":"x"})")), JSONDecodeError);
    EXPECT_NE(std::hash<ControlApp>{}(app), std::hash<ControlApp>{}(full));
}

} // namespace
} // namespace obrisk
