/*
 * Runs the wrappers of SimDeviceCalls against a scripted device and platform, and checks the
 * rotation message that SimPurple builds and sends through them. One table pairs each call with
 * its selector and refusal text, and two tests walk it, first with the method missing and then
 * with it refusing. A failure comes out as a thrown ControlError, which a helper turns into a
 * value so that whole errors can be compared. The fakes keep what was asked of them, so a test
 * scripts an answer, makes the call, then reads the recorded arguments or messages.
 */
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Link/SimDeviceCalls.h"
#include "Platform/Simulator/Fake/FakeSimPlatform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace obrisk {
namespace {

// One row of the table. The function makes the call with fixed arguments on the object the test
// hands it and drops the result, since the tests that walk the table look only at the error.
struct Call {
    SimDeviceMethod method;
    const char* selector; // the runtime's name, as the refusal names it
    const char* refusal; // the message of a refusal without a reason; nullptr where none applies
    std::function<void(const SimDeviceCalls&)> run;
};

// A new wrapper gains the missing-method and refusal checks by getting a row here. Except for
// setDebugOption, a refusal text must contain "the simulator gave no reason", because the refusal
// test searches for those words and puts a reason in their place.
std::vector<Call> everyCall() {
    return {
        {SimDeviceMethod::lookup, "lookup:error:", "No PurpleWorkspacePort: the simulator gave no reason.",
         [](const SimDeviceCalls& c) { c.lookup("PurpleWorkspacePort"); }},
        {SimDeviceMethod::installedApps,
         "installedAppsWithError:", "Couldn't list apps: the simulator gave no reason.",
         [](const SimDeviceCalls& c) { c.installedApps(); }},
        {SimDeviceMethod::applicationProperties, "propertiesOfApplication:error:", nullptr,
         [](const SimDeviceCalls& c) { c.properties("a.b"); }},
        {SimDeviceMethod::openURL, "openURL:error:", "Opening the URL failed: the simulator gave no reason.",
         [](const SimDeviceCalls& c) { c.open("https://example.com"); }},
        {SimDeviceMethod::setLocation, "setLocationWithLatitude:andLongitude:error:",
         "Setting the location failed: the simulator gave no reason.",
         [](const SimDeviceCalls& c) { c.setLocation(1, 2); }},
        {SimDeviceMethod::setInterfaceStyle,
         "setUIInterfaceStyle:error:", "Setting the appearance failed: the simulator gave no reason.",
         [](const SimDeviceCalls& c) { c.setInterfaceStyle(2); }},
        {SimDeviceMethod::setPrivacy, "setPrivacyAccessForService:bundleID:granted:error:",
         "Setting the permission failed: the simulator gave no reason.",
         [](const SimDeviceCalls& c) { c.setPrivacy("kTCCServiceCamera", "a.b", true); }},
        {SimDeviceMethod::clearLocation,
         "clearSimulatedLocationWithError:", "Clearing the location failed: the simulator gave no reason.",
         [](const SimDeviceCalls& c) { c.clearLocation(); }},
        {SimDeviceMethod::setDebugOption,
         "setCADebugOption:enabled:", "Setting debug_slow_animations failed: the simulator gave no reason.",
         [](const SimDeviceCalls& c) { c.setDebugOption("debug_slow_animations", true); }},
    };
}

// Turns a thrown ControlError into a value. A run that throws nothing yields failed("no error"),
// which equals none of the expected errors, so a call that wrongly succeeds fails the comparison.
// Exceptions of other types pass through.
ControlError caught(const std::function<void()>& run) {
    try {
        run();
    } catch (const ControlError& error) {
        return error;
    }
    return ControlError::failed("no error");
}

// A runtime without the method answers unsupported and calls nothing.
TEST(SimDeviceCallsTest, MissingMethodsAreUnsupportedAndCallNothing) {
    FakeSimPlatform platform;
    for (const auto& call : everyCall()) {
        SCOPED_TRACE(call.selector);
        // Each row gets its own device, so that no answer scripted for an earlier row is still in
        // place and the empty call list at the end speaks of this row alone.
        auto device = std::make_shared<FakeSimDevice>();
        SimDeviceCalls calls(device, platform);
        EXPECT_EQ(caught([&] { call.run(calls); }),
                  ControlError::unsupported(std::string("This Xcode's simulator service has no ") +
                                            call.selector + "."));
        // Another method offered does not stand in for this one.
        device->returns(call.method == SimDeviceMethod::lookup ? SimDeviceMethod::openURL
                                                               : SimDeviceMethod::lookup,
                        true);
        // The method offered is openURL for the lookup row and lookup for the others, so it is
        // never the one under test.
        EXPECT_EQ(caught([&] { call.run(calls); }).kind(), ControlError::Kind::unsupported);
        EXPECT_TRUE(device->calls().empty());
    }
}

TEST(SimDeviceCallsTest, RefusalsCarryThePlatformReasonOrSayThereWasNone) {
    FakeSimPlatform platform;
    for (const auto& call : everyCall()) {
        // The properties row is left out here: its failure is reported as an app that isn't
        // installed, whatever the reason, which the next test covers.
        if (!call.refusal) {
            continue;
        }
        SCOPED_TRACE(call.selector);
        auto device = std::make_shared<FakeSimDevice>();
        SimDeviceCalls calls(device, platform);
        // A plain false counts as a refusal even for lookup and installedApps, whose good answers
        // are a number and a dictionary.
        device->returns(call.method, false);
        EXPECT_EQ(caught([&] { call.run(calls); }), ControlError::failed(call.refusal));
        device->returns(call.method, {}, "Operation not permitted");
        std::string withReason = call.refusal;
        // The selector setCADebugOption:enabled: has no error parameter, so no reason can reach
        // the caller and the text stays the same even though the fake was given one.
        bool reasonless = call.method == SimDeviceMethod::setDebugOption;
        if (!reasonless) {
            // 28 is the length of the words replaced, so the full stop after them stays: "Couldn't
            // list apps: the simulator gave no reason." becomes "Couldn't list apps: Operation not
            // permitted."
            withReason.replace(withReason.find("the simulator gave no reason"), 28,
                               "Operation not permitted");
        }
        EXPECT_EQ(caught([&] { call.run(calls); }), ControlError::failed(withReason));
    }
}

TEST(SimDeviceCallsTest, SucceedingCallsPassTheirArgumentsAndAnswer) {
    FakeSimPlatform platform;
    auto device = std::make_shared<FakeSimDevice>();
    SimDeviceCalls calls(device, platform);
    device->returns(SimDeviceMethod::lookup, SimValue(7)).returns(SimDeviceMethod::setLocation, true);
    EXPECT_EQ(calls.lookup("svc"), 7u);
    calls.setLocation(59.3, 18.1);
    // There is one argument list per recorded call, so at(0) picks the first call; within it the
    // latitude comes before the longitude, as in the selector.
    auto location = device->argumentsOf(SimDeviceMethod::setLocation).at(0);
    EXPECT_EQ(location.at(0).asNumber(), 59.3);
    EXPECT_EQ(location.at(1).asNumber(), 18.1);

    // An empty dictionary is a good answer that means no apps, not a refusal, so nothing is
    // thrown.
    device->returns(SimDeviceMethod::installedApps, SimValue::Dictionary{});
    EXPECT_TRUE(calls.installedApps().empty());
    device->returns(SimDeviceMethod::installedApps,
                    SimValue::Dictionary{{"com.x", SimValue::Dictionary{{"CFBundleName", "X"}}}});
    EXPECT_EQ(*calls.installedApps().at("com.x").front().second.asText(), "X");
    // An app whose entry isn't a dictionary is left out, and the call still succeeds.
    device->returns(SimDeviceMethod::installedApps, SimValue::Dictionary{{"com.x", "not a dictionary"}});
    EXPECT_TRUE(calls.installedApps().empty());

    // Whatever the platform says, an app without properties is not installed.
    device->returns(SimDeviceMethod::applicationProperties, {}, "Some internal failure");
    EXPECT_EQ(caught([&] { calls.properties("com.y"); }), ControlError::notFound("com.y isn't installed."));
}

TEST(SimDeviceCallsTest, ScreenScaleComesFromTheDeviceTypeOrIsThree) {
    FakeSimPlatform platform;
    auto device = std::make_shared<FakeSimDevice>();
    SimDeviceCalls calls(device, platform);
    // No scale has been set on the fake yet, so this is the fallback. A null device, below, ends
    // in the same fallback.
    EXPECT_EQ(calls.screenScale(), 3);
    device->setScreenScale(2.0);
    EXPECT_EQ(calls.screenScale(), 2);
    EXPECT_EQ(SimDeviceCalls(nullptr, platform).screenScale(), 3);
}

// Reads four bytes as a word with the lowest byte first: 0x6c, 0, 0, 0 gives 108. The top byte is
// widened before its shift because a byte promotes to int, where a value of 0x80 or more has no
// room 24 places up. Nothing checks the range, so four bytes must remain from the offset on.
std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           std::uint32_t(bytes[offset + 3]) << 24;
}

TEST(SimPurpleTest, RotationMessageLayout) {
    auto message = SimPurple::orientationMessage(3);
    std::vector<std::uint8_t> bytes(message.begin(), message.end());
    // Lists the words that aren't zero by their byte offset; each other word must be zero. The
    // orientation passed in, 3, lands at offset 76. Offset 8 is still zero here and holds the port
    // once the message is sent.
    std::map<std::size_t, std::uint32_t> words{{0, 19}, {4, 108}, {20, 123}, {24, 0x20032}, {72, 4}, {76, 3}};
    // Stepping by 4 needs a message length that is a multiple of 4, or the last word would reach
    // past the end.
    for (std::size_t offset = 0; offset < bytes.size(); offset += 4) {
        EXPECT_EQ(wordAt(bytes, offset), words.contains(offset) ? words[offset] : 0u) << "offset " << offset;
    }
}

TEST(SimPurpleTest, SendsTheFirst108BytesToTheWorkspacePortWithinOneSecond) {
    FakeSimPlatform platform;
    auto device = std::make_shared<FakeSimDevice>();
    device->returns(SimDeviceMethod::lookup, SimValue(0x1203));
    SimDeviceCalls calls(device, platform);
    SimPurple::send(4, calls);
    ASSERT_EQ(platform.portMessages().size(), 1u);
    const auto sent = platform.portMessages()[0];
    EXPECT_EQ(sent.size(), 108u);
    EXPECT_EQ(wordAt(sent, 8), 0x1203u);
    EXPECT_EQ(wordAt(sent, 76), 4u);
    EXPECT_EQ(platform.portTimeouts()[0], std::chrono::milliseconds(1000));
    EXPECT_EQ(*device->argumentsOf(SimDeviceMethod::lookup)[0][0].asText(), "PurpleWorkspacePort");

    // From here the send itself fails, and the platform's text for that result code becomes the
    // reason in the error.
    platform.setPortSendResult(0x10004003);
    platform.setPortErrorText(0x10004003, "(ipc/send) timed out");
    EXPECT_EQ(caught([&] { SimPurple::send(1, calls); }),
              ControlError::failed("Rotating failed: (ipc/send) timed out."));

    // A port of 0 counts as no port and gives the same error as a refused lookup. Nothing is sent
    // then: the two messages counted below are the first send and the one that timed out.
    device->returns(SimDeviceMethod::lookup, SimValue(0));
    EXPECT_EQ(caught([&] { SimPurple::send(1, calls); }),
              ControlError::failed("No PurpleWorkspacePort: the simulator gave no reason."));
    EXPECT_EQ(platform.portMessages().size(), 2u);
}

} // namespace
} // namespace obrisk
