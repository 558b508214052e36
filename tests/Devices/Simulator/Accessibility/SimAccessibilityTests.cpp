/*
 * Checks how the simulator accessibility reader turns a service's answers, silences and late
 * replies into elements, attributes or errors. The fixture supplies the reader, a model service
 * whose front element and script a test can set, and a clock it can advance. A test starts an
 * operation, drives it to its end, then compares the result with the requests the service recorded
 * or the log lines captured. Script settings stay in force until replaced, so the order of steps
 * within a test matters.
 */
#include "AccessibilityFixture.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace testing;

// Folds the three possible ends into one string: a handle, an empty handle, or an error's kind and
// reason. An empty handle is a normal result and not an error.
std::string outcome(ReaderFixture& f, boost::asio::awaitable<SimAXHandle> operation) {
    auto future = f.start(std::move(operation));
    try {
        SimAXHandle handle = f.finish(future);
        return handle ? "element" : "none";
    } catch (const ControlError& error) {
        return std::string(error.kindText()) + ": " + error.reason();
    }
}

TEST(SimAccessibility, ConstructionNeedsAChannel) {
    boost::asio::io_context io;
    try {
        // The null service is refused by the constructor itself, so no reader without a channel
        // can exist.
        SimAccessibility reader(nullptr, io.get_executor());
        FAIL() << "constructed without a channel";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::unsupported);
        EXPECT_EQ(error.reason(), "This Xcode has no simulator accessibility channel.");
    }
}

TEST(SimAccessibility, FrontmostAsksWithAFreshTokenAndNamesTheApp) {
    ReaderFixture f;
    f.setFront(labelled("Notes", 2));
    EXPECT_EQ(outcome(f, f.reader->frontmost(5s, SimAccessibility::FrontmostContext::direct)), "element");
    EXPECT_EQ(outcome(f, f.reader->frontmost(5s, SimAccessibility::FrontmostContext::direct)), "element");
    auto requests = f.service->requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const SimAXRequest& request : requests) {
        EXPECT_EQ(request.requestType, 4);
        EXPECT_EQ(request.clientType, 2);
        ASSERT_TRUE(request.translation);
        // 36 characters is the length of a UUID in its usual text form. The two tokens must
        // differ, so a token can't be made once and reused.
        EXPECT_EQ(request.translation->bridgeDelegateToken.size(), 36u);
        ASSERT_TRUE(request.parameter("displayId"));
    }
    EXPECT_NE(requests[0].translation->bridgeDelegateToken, requests[1].translation->bridgeDelegateToken);

    f.model.frontmost.reset();
    EXPECT_EQ(outcome(f, f.reader->frontmost(5s, SimAccessibility::FrontmostContext::direct)),
              "unavailable: The simulator has no app in front yet.");
    // A service that gives no response and one that reports no front app lead to the same error
    // for frontmost. For application, the same silence gives an empty handle instead.
    f.service->script().noResponse = [](const SimAXRequest&) { return true; };
    EXPECT_EQ(outcome(f, f.reader->frontmost(5s, SimAccessibility::FrontmostContext::direct)),
              "unavailable: The simulator has no app in front yet.");
    EXPECT_EQ(outcome(f, f.reader->application(100)), "none");
}

TEST(SimAccessibility, AnExchangeEndsAtItsDeadlineAndDropsTheLateAnswer) {
    AXLogCapture log;
    ReaderFixture f;
    f.setFront(labelled("Notes", 2));
    // The answer comes after 6 s but the caller allows 5 s, so the deadline wins by one second.
    f.service->script().delay = [](const SimAXRequest&) { return std::optional<Clock::Duration>(6s); };
    std::string failure;
    EXPECT_EQ(f.timed(f.reader->frontmost(5s, SimAccessibility::FrontmostContext::readiness), &failure), 5s);
    EXPECT_EQ(failure, "The simulator's accessibility service didn't answer.");
    // The clock stands at 5 s after the time-out, so 2 s more passes the 6 s mark. The log still
    // holds a single line afterwards, so the late answer adds nothing to it.
    f.clock.advance(2s); // the late answer arrives and is dropped
    f.runReady();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Simulator AX timeout stage=readiness-frontmost requestType=4 attribute=0"}));

    // A negative allowance sends nothing and fails at once.
    f.service->script().delay = {};
    EXPECT_EQ(f.timed(f.reader->frontmost(-1s, SimAccessibility::FrontmostContext::direct), &failure), 0s);
    // The count is still 1, from the first exchange: the negative allowance failed before anything
    // was sent, although it did add a second log line.
    EXPECT_EQ(f.service->requestCount(4), 1);
    EXPECT_EQ(log.lines().size(), 2u);
    // No timer is left on the clock once both exchanges are over.
    EXPECT_EQ(f.clock.sleeperCount(), 0u);
}

TEST(SimAccessibility, AttributesComeBackRawAndSingleReadsHaveFiveSeconds) {
    AXLogCapture log;
    ReaderFixture f;
    SimAXModelElement::Description app;
    app.bundleIdentifier = "com.example.notes";
    app.frame = {0, 0, 390, 844};
    Element root = element(app);
    f.setFront(root);
    SimAXHandle handle = SimAccessibilityModelService::handle(root);
    auto bundle = f.start(f.reader->attribute(6, handle));
    EXPECT_EQ(*f.finish(bundle)->text(), "com.example.notes");
    auto frame = f.start(f.reader->attribute(21, handle));
    EXPECT_EQ(*f.finish(frame)->rect(), (SimAXRect{0, 0, 390, 844}));
    // The description sets nothing for this attribute, and the read gives an empty result instead
    // of an error.
    auto missing = f.start(f.reader->attribute(25, handle));
    EXPECT_FALSE(f.finish(missing));

    // An empty delay means the answer never comes, unlike a duration, which only postpones it. The
    // reads below can then end only by their own limit.
    f.service->script().delay = [](const SimAXRequest&) { return std::nullopt; };
    std::string failure;
    // The caller passes no allowance here; the 5 s belong to the single read itself, and the same
    // holds for application.
    EXPECT_EQ(f.timed(f.reader->attribute(21, handle), &failure), 5s);
    EXPECT_EQ(f.timed(f.reader->application(100), &failure), 5s);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Simulator AX timeout stage=attribute requestType=2 attribute=21",
                                        "Simulator AX timeout stage=application requestType=1 attribute=0"}));
}

// A live screen's service lives as long as its worker and a snapshot asks about a thousand
// times: it counts requests without keeping them, and only the source's own calls (which block)
// leave the caller's thread; a walk still reads the whole tree.
TEST(SimAccessibility, ALiveScreenCountsRequestsWithoutKeepingThem) {
    ReaderFixture f;
    std::vector<Element> rows;
    for (int i = 0; i < 50; ++i) {
        rows.push_back(labelled("Row " + std::to_string(i)));
    }
    Element root = labelled("List", 48, std::move(rows));
    // Atomic because a blocking source is called away from the test's thread. The source captures
    // this and `root` by reference, so both must outlive the service's calls.
    std::atomic<int> asked{0};
    SimAccessibilityModelService::Source source;
    source.frontmost = [&]() -> std::optional<SimAXModelApplication> {
        ++asked;
        return SimAXModelApplication{100, root};
    };
    source.blocking = true;
    source.keepsRequests = false;
    // This service replaces the fixture's for the test, since the source settings are handed over
    // when it is made. The fixture lends only its clock and its io_context.
    auto service = std::make_shared<SimAccessibilityModelService>(f.clock, std::move(source));
    auto reader = std::make_shared<SimAccessibility>(service, f.io.get_executor(), f.clock);

    for (int round = 0; round < 3; ++round) {
        auto front = f.start(reader->frontmost(5s, SimAccessibility::FrontmostContext::direct));
        SimAXHandle app = f.finish(front, 0s);
        auto walk = f.start(reader->readings(app, 8s));
        std::vector<SimAX::Reading> readings = f.finish(walk, 0s);
        // The root and its 50 rows make 51 readings. The root comes first, so row number n stands
        // at index n + 1 and the last, "Row 49", at index 50.
        ASSERT_EQ(readings.size(), 51u);
        EXPECT_EQ(readings[0].children.size(), 50u);
        EXPECT_EQ(readings[50].label, "Row 49");
    }
    // One call in each of the three rounds: walking the tree doesn't go back to the source.
    EXPECT_EQ(asked.load(), 3);
    EXPECT_EQ(service->requestCount(4), 3);
    // Each walk sends one request of this type per element, so three walks of 51 elements make
    // 153. The count is right even though the list of requests stays empty.
    EXPECT_EQ(service->requestCount(5), 3 * 51);
    EXPECT_TRUE(service->requests().empty());
}

} // namespace
} // namespace obrisk
