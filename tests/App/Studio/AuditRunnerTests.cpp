/*
 * Runs the screen audit on a main loop the tests drive, against a made-up device whose tree,
 * picture, located size and kind follow the fixture's fields. The runner asks for these through
 * callbacks and leaves its results in the shared state, which the tests read afterwards. Changing
 * a field between two audits changes what the next one meets, so later checks in a test build on
 * the audits before them.
 */
#include "App/Studio/AuditRunner.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace obrisk {
namespace auditRunnerTests {

// The node is interactive and gets no label, which is what earns each button its finding.
ControlNode button(std::string ref, UnitRect frame) {
    ControlNode node;
    node.ref = std::move(ref);
    node.role = "button";
    node.frame = frame;
    node.interactive = true;
    return node;
}

// A screen with two unlabelled buttons, the lower one first in the tree.
class AuditRunnerFixture : public ::testing::Test {
protected:
    LoopMainExecutor main;
    studio::AuditState state;
    bool hasController = true;
    bool treeFails = false;
    bool pictureFails = false;
    std::optional<std::pair<double, double>> located;
    ControlDeviceKind kind = ControlDeviceKind::simulator;
    std::vector<std::pair<double, double>> metricsAsked;
    int treeReads = 0;

    // The body runs only once it is awaited, so treeReads counts trees really read, and the throw
    // reaches whoever awaits the result.
    boost::asio::awaitable<ControlNode> tree() {
        ++treeReads;
        if (treeFails) {
            throw ControlError::unavailable("The accessibility reader stopped.");
        }
        ControlNode root;
        root.ref = "root";
        root.role = "window";
        root.frame = {0, 0, 1, 1};
        root.children = {button("lower", {0.1, 0.5, 0.5, 0.25}), button("upper", {0.1, 0.1, 0.5, 0.25})};
        co_return root;
    }
    boost::asio::awaitable<RasterImage> still() {
        if (pictureFails) {
            throw std::runtime_error("No frame has arrived yet.");
        }
        // At the scale of 3 given by metrics, a button of 0.5 by 0.25 measures 0.5 × 300 / 3 = 50
        // by 0.25 × 600 / 3 = 50 points.
        co_return RasterImage::filled(300, 600);
    }
    boost::asio::awaitable<studio::ScreenMetrics> metrics(double width, double height) {
        metricsAsked.emplace_back(width, height);
        co_return studio::ScreenMetrics{static_cast<std::int64_t>(width), static_cast<std::int64_t>(height),
                                        3, studio::ScreenUnit::pt};
    }

    // Declared last, so the state and the fields its callbacks read exist before it and outlive
    // it. An empty optional from the tree callback means that no tree is offered, which the runner
    // reports differently from a read that fails.
    AuditRunner runner{state,
                       {.tree = [this]() -> std::optional<boost::asio::awaitable<ControlNode>> {
                            if (!hasController) {
                                return std::nullopt;
                            }
                            return tree();
                        },
                        .still = [this] { return still(); },
                        .screenSize = [this] { return located; },
                        .metrics = [this](double w, double h) { return metrics(w, h); },
                        .kind = [this] { return kind; }}};

    // isAuditing has to be set by the time run returns, or the wait could end before the audit has
    // begun.
    void audit() {
        runner.run(main.executor());
        ASSERT_TRUE(main.runUntil([&] { return !state.isAuditing.get(); }));
    }
    std::vector<std::string> order() const {
        std::vector<std::string> refs;
        for (const auto& stop : state.stops.get()) {
            refs.push_back(stop.ref);
        }
        return refs;
    }
};

TEST_F(AuditRunnerFixture, AuditsTheScreenWithThePicturesSizeAndThePlatformsOrder) {
    audit();
    EXPECT_TRUE(state.hasAudited.get());
    EXPECT_EQ(state.findings.get().size(), 2U); // two missing labels; 50 × 50 pt targets pass
    EXPECT_EQ(order(), (std::vector<std::string>{"upper", "lower"}));
    EXPECT_EQ(metricsAsked.back(), (std::pair<double, double>{300, 600}));

    // The tree is the same, but this kind keeps the tree's order, where the simulator's stops went
    // from top to bottom.
    kind = ControlDeviceKind::androidPhone;
    audit();
    EXPECT_EQ(order(), (std::vector<std::string>{"lower", "upper"}));

    // Without a picture: the located screen's size, else 1080 × 2400.
    pictureFails = true;
    located = std::pair{720.0, 1600.0};
    audit();
    EXPECT_EQ(metricsAsked.back(), (std::pair<double, double>{720, 1600}));
    EXPECT_TRUE(state.hasAudited.get());
    located.reset();
    audit();
    EXPECT_EQ(metricsAsked.back(), (std::pair<double, double>{1080, 2400}));
}

TEST_F(AuditRunnerFixture, NoTreeEndsTheAuditWithItsReason) {
    // A good audit comes first, so that there are findings and a finished mark for the failing one
    // to clear.
    audit();
    hasController = false;
    audit();
    EXPECT_EQ(state.message.get(), "This device doesn't offer a UI tree yet.");
    EXPECT_TRUE(state.findings.get().empty());
    EXPECT_FALSE(state.hasAudited.get());
    hasController = true;
    treeFails = true;
    audit();
    EXPECT_EQ(state.message.get(), "The accessibility reader stopped.");
    treeFails = false;
    audit();
    EXPECT_FALSE(state.message.get());
    EXPECT_TRUE(state.hasAudited.get());
}

TEST_F(AuditRunnerFixture, ASecondPressWaitsForNothingAndADeviceChangeRetiresTheRunningAudit) {
    MainTask first = runner.run(main.executor());
    EXPECT_TRUE(first);
    EXPECT_FALSE(runner.run(main.executor())); // dropped while the first runs
    state.deviceChanged(); // before the first has read anything
    // Waits for the task itself and not for isAuditing, so the retired audit has run to its end
    // before its traces are checked. It still reads the tree once, but leaves no result.
    ASSERT_TRUE(main.runUntil([&] { return first.isFinished(); }));
    EXPECT_EQ(treeReads, 1);
    EXPECT_FALSE(state.hasAudited.get());
    EXPECT_TRUE(state.findings.get().empty());
    audit(); // the new device is audited at once
    EXPECT_TRUE(state.hasAudited.get());
    EXPECT_EQ(treeReads, 2);
}

} // namespace auditRunnerTests
} // namespace obrisk
