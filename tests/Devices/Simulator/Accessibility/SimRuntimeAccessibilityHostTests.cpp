#include "Devices/Simulator/Accessibility/SimRuntimeAccessibilityHost.h"

#include "AccessibilityFixture.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Accessibility/SimAX.h"
#include "Devices/Simulator/Accessibility/SimSnapshotAccessibility.h"
#include "Platform/Simulator/Fake/FakeSimPlatform.h"

#include <gtest/gtest.h>

#include <atomic>

namespace obrisk {
namespace {

using namespace testing;

constexpr const char* bootedUDID = "11111111-2222-4333-8444-555555555555";
constexpr const char* shutUDID = "11111111-2222-4333-8444-666666666666";

SimValue
snapshotEntry(std::int64_t automation, std::optional<std::string> label, std::vector<std::int64_t> children,
              SimValue::List frame = {SimValue(0.0), SimValue(0.0), SimValue(390.0), SimValue(844.0)}) {
    SimValue::List indices;
    for (std::int64_t child : children) {
        indices.emplace_back(child);
    }
    SimValue::Dictionary entry{
        {"automation", SimValue(automation)},  {"traits", SimValue(std::int64_t{-1})},
        {"frame", SimValue(std::move(frame))}, {"enabled", SimValue(true)},
        {"focused", SimValue(false)},          {"children", SimValue(std::move(indices))}};
    if (label) {
        entry.emplace_back("label", SimValue(*label));
    }
    return SimValue(std::move(entry));
}

// A notes app as the testbed daemon lists it: the app, a button, and a text; the button also names
// the app as its child, which must not make a cycle.
SimValue notesSnapshot() {
    SimValue::List elements{snapshotEntry(2, "Notes", {1, 2}), snapshotEntry(9, "New Note", {0}),
                            snapshotEntry(48, "Milk", {}, {SimValue(1.0)})};
    return SimValue(SimValue::Dictionary{{"bundle", SimValue("com.example.notes")},
                                         {"pid", SimValue(std::int64_t{500})},
                                         {"elements", SimValue(std::move(elements))}});
}

struct HostFixture {
    FakeSimPlatform platform;
    FakeSimRuntime fakeRuntime = FakeSimRuntime::install(platform, "/Dev");
    SimRuntime runtime{platform};
    SimRuntimeAccessibilityHost host{
        runtime,
        [](const std::shared_ptr<SimDevice>& device) { return SimSnapshotAccessibility::channel(device); },
        nullptr};
};

std::string lookupFailure(SimRuntimeAccessibilityHost& host, const std::string& udid) {
    try {
        host.device(udid);
        return "found";
    } catch (const ControlError& error) {
        return std::string(error.kindText()) + ": " + error.reason();
    }
}

TEST(SimRuntimeAccessibilityHost, LooksTheDeviceUpAfreshWithItsStateAndVersionAndGivesItsChannel) {
    HostFixture f;
    auto booted = f.fakeRuntime.addDevice(bootedUDID, 3);
    booted->setRuntimeVersion("18.2").returns(SimDeviceMethod::accessibilitySnapshot, notesSnapshot());
    f.fakeRuntime.addDevice(shutUDID, 1)->setRuntimeVersion("27.0");

    SimAccessibilityDeviceView view = f.host.device(bootedUDID);
    EXPECT_TRUE(view.booted);
    EXPECT_EQ(view.runtimeVersion, "18.2");
    EXPECT_TRUE(f.host.channel(view));
    EXPECT_EQ(view.object, booted);

    SimAccessibilityDeviceView shut = f.host.device(shutUDID);
    EXPECT_FALSE(shut.booted);
    EXPECT_EQ(shut.runtimeVersion, "27.0");
    EXPECT_FALSE(f.host.channel(shut)); // no element lists: no channel

    EXPECT_EQ(lookupFailure(f.host, "11111111-2222-4333-8444-777777777777"),
              "unavailable: This simulator no longer exists.");
    try {
        f.host.bootstrap(view, std::chrono::seconds(5));
        ADD_FAILURE() << "bootstrapped without frameworks";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::unsupported);
    }
}

TEST(SimSnapshotAccessibility, ElementListsBecomeTheReadersTreeAndEnablingIsPassedOn) {
    auto device = std::make_shared<FakeSimDevice>();
    std::atomic<bool> loaded{false};
    std::atomic<int> enables{0};
    device->method(SimDeviceMethod::accessibilitySnapshot, [&](const SimValue::List& arguments) {
        // Nothing until accessibility is on; an unknown pid has no application.
        if (!loaded || (!arguments.empty() && arguments[0].asInteger() != 500)) {
            return SimCallResult{SimValue(), std::nullopt};
        }
        return SimCallResult{notesSnapshot(), std::nullopt};
    });
    device->method(SimDeviceMethod::enableAccessibility, [&](const SimValue::List&) {
        ++enables;
        loaded = true;
        return SimCallResult{SimValue(true), std::nullopt};
    });

    // The device answers on the service's own thread: time stands still while the test waits.
    constexpr Clock::Duration still = Clock::Duration::zero();
    ReaderFixture f;
    f.reader = std::make_shared<SimAccessibility>(SimSnapshotAccessibility::channel(device, f.clock),
                                                  f.io.get_executor(), f.clock);
    auto woken = f.start(f.reader->frontmostWaking(std::chrono::seconds(8)));
    SimAXHandle app = f.finish(woken, still);
    ASSERT_TRUE(app);
    EXPECT_EQ(enables, 1);
    auto walked = f.start(f.reader->readings(app, std::chrono::seconds(8)));
    std::vector<SimAX::Reading> readings = f.finish(walked, still);
    ASSERT_EQ(readings.size(), 3u);
    EXPECT_EQ(readings[0].label, "Notes");
    EXPECT_EQ(readings[0].traits, UINT64_MAX);
    EXPECT_TRUE(readings[1].children.empty()); // the back-reference to the app was dropped
    EXPECT_EQ(readings[2].frame, SimAXRect{}); // a frame of one number is no frame
    auto bundle = f.start(f.reader->attribute(6, app));
    EXPECT_EQ(*f.finish(bundle, still)->text(), "com.example.notes");

    auto other = f.start(f.reader->application(77));
    EXPECT_FALSE(f.finish(other, still));
    auto notes = f.start(f.reader->application(500));
    EXPECT_TRUE(f.finish(notes, still));

    EXPECT_FALSE(SimSnapshotAccessibility::application(SimValue()));
    EXPECT_FALSE(SimSnapshotAccessibility::application(
        SimValue(SimValue::Dictionary{{"elements", SimValue(SimValue::List{})}})));
}

TEST(SimSnapshotAccessibility, EachMemberCountsWhereItFirstStands) {
    using Members = SimValue::Dictionary;
    using List = SimValue::List;
    const std::string longValue = "A value long enough to be kept apart from its string";
    SimValue answer(Members{
        {"bundle", "com.example.notes"},
        {"pid", 500},
        {"elements",
         List{SimValue(Members{{"label", 7},
                               {"label", "Later"},
                               {"className", "UIWindow"},
                               {"children", List{1, 1, 0, 5}},
                               {"children", List{}},
                               {"enabled", false},
                               {"enabled", true}}),
              SimValue(Members{{"value", longValue}, {"frame", List{1.5, 2, 3, 4}}, {"traits", -1}})}}});
    auto app = SimSnapshotAccessibility::application(std::move(answer));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->pid, 500);
    const SimAXDictionary& root = app->root->attributes;
    EXPECT_FALSE(SimAX::attributeValue(root, 33)); // the first label is no text
    EXPECT_EQ(*SimAX::attributeValue(root, 7)->text(), "UIWindow");
    EXPECT_EQ(*SimAX::attributeValue(root, 6)->text(), "com.example.notes");
    EXPECT_FALSE(SimAX::attributeValue(root, 27)->number()->boolValue());
    ASSERT_EQ(app->root->children.size(), 2u); // the row twice; itself and a missing index dropped
    const SimAXDictionary& row = app->root->children[0]->attributes;
    EXPECT_EQ(*SimAX::attributeValue(row, 53)->text(), longValue);
    EXPECT_EQ(*SimAX::attributeValue(row, 21)->rect(), (SimAXRect{1.5, 2, 3, 4}));
    EXPECT_EQ(SimAX::attributeValue(row, 77)->number()->unsignedValue, UINT64_MAX);
    EXPECT_TRUE(SimAX::attributeValue(row, 27)->number()->boolValue());
}

} // namespace
} // namespace obrisk
