#include "AccessibilityFixture.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace testing;

std::vector<SimAX::Reading> walk(ReaderFixture& f, const Element& root, Clock::Duration within = 8s) {
    auto future = f.start(f.reader->readings(SimAccessibilityModelService::handle(root), within));
    return f.finish(future);
}

// Every index but 0 listed once, after its parent: what the app's tree building relies on.
void expectWellFormed(const std::vector<SimAX::Reading>& readings) {
    std::vector<int> listed(readings.size(), 0);
    for (std::size_t parent = 0; parent < readings.size(); ++parent) {
        for (std::int64_t child : readings[parent].children) {
            ASSERT_GT(child, static_cast<std::int64_t>(parent));
            ASSERT_LT(child, static_cast<std::int64_t>(readings.size()));
            ++listed[child];
        }
    }
    for (std::size_t i = 1; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i], 1) << i;
    }
}

Element listOf(std::size_t rows, bool rowsHaveChildren, bool second = false) {
    std::vector<Element> children;
    for (std::size_t i = 0; i < rows; ++i) {
        children.push_back(labelled(
            "row", 75, rowsHaveChildren ? std::vector<Element>{labelled("x")} : std::vector<Element>{}));
    }
    SimAXModelElement::Description list;
    list.automation = 26;
    return second ? element(list, {}, std::move(children)) : element(list, std::move(children));
}

TEST(SimAccessibilityWalk, ReadsEveryElementWithOneBatchRequestEach) {
    ReaderFixture f;
    SimAXModelElement::Description app;
    app.automation = 2;
    app.label = "Notes";
    app.frame = {0, 0, 390, 844};
    SimAXModelElement::Description field;
    field.automation = 49;
    field.value = "Hello";
    field.identifier = "note.body";
    field.className = "UITextView";
    field.focused = true;
    field.traits = 0x100;
    Element root = element(app, {labelled("Title", 48, {labelled("Inner")}), element(field)});
    auto readings = walk(f, root);
    ASSERT_EQ(readings.size(), 4u);
    expectWellFormed(readings);
    EXPECT_EQ(readings[0].label, "Notes");
    EXPECT_EQ(readings[0].automation, 2);
    EXPECT_EQ(readings[0].frame, (SimAXRect{0, 0, 390, 844}));
    EXPECT_EQ(readings[0].children, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(readings[2].value, "Hello");
    EXPECT_EQ(readings[2].identifier, "note.body");
    EXPECT_EQ(readings[2].className, "UITextView");
    EXPECT_TRUE(readings[2].focused);
    EXPECT_EQ(readings[2].traits, 0x100u);
    EXPECT_EQ(readings[3].label, "Inner");
    EXPECT_EQ(f.service->requestCount(5), 4);
    std::set<const void*> asked;
    for (const SimAXRequest& request : f.service->requests()) {
        ASSERT_TRUE(request.parameter("attributes"));
        EXPECT_EQ(request.parameter("attributes")->list()->size(), 12u);
        ASSERT_TRUE(request.translation);
        asked.insert(request.translation->target.get());
    }
    EXPECT_EQ(asked.size(), 4u); // each request names its own element
    EXPECT_EQ(f.clock.sleeperCount(), 0u);

    // A handle alone holds its screen: the service's model may be gone before the walk.
    SimAXHandle alone = SimAccessibilityModelService::handle(root);
    root.reset();
    auto again = f.start(f.reader->readings(alone, 8s));
    EXPECT_EQ(f.finish(again), readings);
    // A copied element is one of its own, which its handle names.
    SimAXModelElement copy(*static_cast<const SimAXModelElement*>(alone->target.get()));
    EXPECT_EQ(copy.serviceHandle().target.get(), &copy);
}

TEST(SimAccessibilityWalk, LabelDescriptionAndValueRules) {
    struct Case {
        std::optional<std::string> label, description, value;
        std::optional<std::string> wantLabel, wantValue;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, "Same", "Same", "Same", std::nullopt},
                                           {"Mine", "Same", "Same", "Mine", std::nullopt},
                                           {"", std::nullopt, "42", std::nullopt, "42"},
                                           {std::nullopt, "Desc", "Other", "Desc", "Other"}}) {
        ReaderFixture f;
        SimAXDictionary attributes;
        if (c.label) {
            attributes.emplace_back(33, SimAXValue(*c.label));
        }
        if (c.description) {
            attributes.emplace_back(42, SimAXValue(*c.description));
        }
        if (c.value) {
            attributes.emplace_back(53, SimAXValue(*c.value));
        }
        auto readings = walk(f, withAttributes(std::move(attributes)));
        ASSERT_EQ(readings.size(), 1u);
        EXPECT_EQ(readings[0].label, c.wantLabel);
        EXPECT_EQ(readings[0].value, c.wantValue);
    }
}

TEST(SimAccessibilityWalk, ValuesOfTheWrongKindCountAsMissing) {
    ReaderFixture f;
    SimAXDictionary attributes{{27, SimAXValue("no")},
                               {28, SimAXValue(SimAXNumber::boolean(true))},
                               {21, SimAXValue("frame")},
                               {61, SimAXValue(SimAXNumber::floating(9.0))},
                               {77, SimAXValue(SimAXNumber::unsignedInteger(UINT64_MAX))},
                               {8, SimAXValue(SimAXList{SimAXValue("not an element")})}};
    auto readings = walk(f, withAttributes(std::move(attributes)));
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_TRUE(readings[0].enabled);
    EXPECT_TRUE(readings[0].focused);
    EXPECT_EQ(readings[0].frame, SimAXRect{});
    EXPECT_EQ(readings[0].automation, 9);
    EXPECT_EQ(readings[0].traits, UINT64_MAX);
    EXPECT_TRUE(readings[0].children.empty());

    SimAXRect notFinite{0, std::numeric_limits<double>::infinity(), 1, 1};
    auto infinite = walk(f, withAttributes({{21, SimAXValue(notFinite)}}));
    EXPECT_EQ(infinite[0].frame, SimAXRect{});
}

TEST(SimAccessibilityWalk, AnUnansweredStartIsOneBlankReading) {
    ReaderFixture f;
    f.service->script().noResponse = [](const SimAXRequest&) { return true; };
    auto readings = walk(f, labelled("App", 2, {labelled("child")}));
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0], SimAX::Reading{});
}

// A child list that would take the readings past the limit is not read at all: the element keeps
// no children, and the walk goes on with the rest.
TEST(SimAccessibilityWalk, AChildListPastTheReadingLimitIsNotRead) {
    ReaderFixture f;
    // The list itself takes one reading: its 5000 rows do not fit.
    auto tooLong = walk(f, listOf(5000, true));
    ASSERT_EQ(tooLong.size(), 1u);
    EXPECT_TRUE(tooLong[0].children.empty());

    // 3999 rows fit exactly, and then no row has room for its own child.
    auto exact = walk(f, listOf(3999, true));
    ASSERT_EQ(exact.size(), SimAccessibility::maxReadings);
    EXPECT_EQ(exact[0].children.size(), 3999u);
    for (std::size_t i = 1; i < exact.size(); ++i) {
        EXPECT_TRUE(exact[i].children.empty());
    }
    expectWellFormed(exact);

    // Beside it a short list is still read whole.
    auto beside = walk(f, labelled("App", 2, {listOf(5000, false), labelled("b", 48, {labelled("b1")})}));
    ASSERT_EQ(beside.size(), 4u);
    EXPECT_EQ(beside[0].children.size(), 2u);
    expectWellFormed(beside);
}

TEST(SimAccessibilityWalk, SecondChildListIsAskedWhenTheFirstIsEmpty) {
    ReaderFixture f;
    auto readings = walk(f, listOf(3, false, true));
    ASSERT_EQ(readings.size(), 4u);
    EXPECT_EQ(readings[0].children, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(f.service->requestCount(2), 1);
    expectWellFormed(readings);

    // The second list obeys the same limit: a reply the app would refuse is never built.
    auto capped = walk(f, listOf(4500, false, true));
    EXPECT_EQ(capped.size(), SimAccessibility::maxReadings);
    expectWellFormed(capped);
}

// A service that answers an element's attributes at once gives the walk the same readings, in the
// same order, as its answers through the reader's queue: the app builds its tree from that order.
TEST(SimAccessibilityWalk, AnswersGivenAtOnceReadAsAnswersThroughTheQueue) {
    Element root = labelled("App", 2,
                            {labelled("a", 48, {labelled("a1"), labelled("a2", 48, {labelled("a21")})}),
                             listOf(3, false, true), labelled("b", 48, {labelled("b1")})});
    ReaderFixture atOnce;
    auto direct = walk(atOnce, root);
    ReaderFixture queued;
    queued.service->script().delay = [](const SimAXRequest&) { return std::optional<Clock::Duration>(0s); };
    auto throughQueue = walk(queued, root);
    ASSERT_EQ(direct.size(), 11u);
    EXPECT_EQ(direct, throughQueue);
    expectWellFormed(direct);
    EXPECT_EQ(atOnce.service->requestCount(5), queued.service->requestCount(5));
    EXPECT_EQ(atOnce.service->requestCount(2), 1);
}

TEST(SimAccessibilityWalk, AWalkThatOutlastsItsDeadlineFailsAndIgnoresLateAnswers) {
    AXLogCapture log;
    ReaderFixture f;
    f.service->script().delay = [](const SimAXRequest& request) -> std::optional<Clock::Duration> {
        return request.requestType == 5 ? std::optional<Clock::Duration>(3s) : std::nullopt;
    };
    Element root = labelled("App", 2, {labelled("a", 48, {labelled("b", 48, {labelled("c")})})});
    std::string failure;
    // Each level takes 3 s: three levels cannot end within 8 s.
    EXPECT_EQ(f.timed(f.reader->readings(SimAccessibilityModelService::handle(root), 8s), &failure), 8s);
    EXPECT_EQ(failure, "The UI tree took too long to read.");
    f.clock.advance(10s);
    f.runReady();
    EXPECT_EQ(f.service->requestCount(5), 3); // the answer at 9 s started no more visits
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Simulator AX timeout stage=tree requestType=5 attribute=0"}));

    // Slow single answers are fine as long as the whole walk ends in time.
    auto slow = walk(f, labelled("App", 2, {labelled("a")}), 7s);
    EXPECT_EQ(slow.size(), 2u);
}

// Answers the service gives at once are taken on the strand, where the walk's timer cannot fire in
// between: the walk still ends at its deadline.
TEST(SimAccessibilityWalk, AnswersGivenAtOnceStillEndAtTheDeadline) {
    AXLogCapture log;
    ReaderFixture f;
    f.service->script().noResponse = [&f](const SimAXRequest&) {
        f.clock.advance(3s);
        return false;
    };
    Element root = labelled("App", 2, {labelled("a", 48, {labelled("b", 48, {labelled("c")})})});
    std::string failure;
    f.timed(f.reader->readings(SimAccessibilityModelService::handle(root), 8s), &failure);
    EXPECT_EQ(failure, "The UI tree took too long to read.");
    EXPECT_EQ(f.service->requestCount(5), 3); // the answer given at 9 s started no more visits
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Simulator AX timeout stage=tree requestType=5 attribute=0"}));
}

} // namespace
} // namespace obrisk
