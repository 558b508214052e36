#include "DeviceManagement/AppleDeviceInventory.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "ErrorSupport.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Family = AppleDeviceFamily;

const char* simulatorList = R"({"devices": {
  "com.apple.CoreSimulator.SimRuntime.iOS-9-3": [
    {"udid": "B", "name": "Old", "state": "Shutdown", "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-6s"}],
  "com.apple.CoreSimulator.SimRuntime.iOS-18-2": [
    {"udid": "Z", "name": "iPad Air", "state": "Booted", "isAvailable": true, "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPad-Air-11-inch-M2"},
    {"udid": "A", "name": "iPhone 16 Pro", "state": "Shutdown", "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro"},
    {"udid": "C", "name": "Gone", "state": "Shutdown", "isAvailable": false}],
  "com.apple.CoreSimulator.SimRuntime.watchOS-11-1": [
    {"udid": "W", "name": "Watch", "state": "Shutdown", "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-16"}],
  "com.apple.CoreSimulator.SimRuntime.tvOS-18-2": [
    {"udid": "T", "name": "TV", "state": "Shutdown", "extra": [1, 2]}],
  "com.apple.CoreSimulator.SimRuntime.iOS-17-0b2": [
    {"udid": "D", "name": "Duo", "state": "Shutdown", "deviceTypeIdentifier": "iPhone-Duo"}]
}})";

TEST(AppleSimulatorInventory, DecodesSortsAndNamesRuntimes) {
    auto devices = AppleSimulatorInventory::decode(simulatorList);
    std::vector<std::tuple<std::string, std::string, Family>> seen;
    for (const auto& device : devices) {
        seen.emplace_back(device.udid, device.runtimeName, device.family);
    }
    EXPECT_EQ(seen, (std::vector<std::tuple<std::string, std::string, Family>>{
                        {"D", "iOS 17", Family::iPhoneDuo},
                        {"A", "iOS 18.2", Family::iPhone},
                        {"Z", "iPadOS 18.2", Family::iPad},
                        {"B", "iOS 9.3", Family::iPhone},
                        {"W", "watchOS 11.1", Family::watch},
                    }));
    EXPECT_EQ(devices[1].state, "Shutdown");
    EXPECT_EQ(devices[1].runtimeIdentifier, "com.apple.CoreSimulator.SimRuntime.iOS-18-2");
    EXPECT_EQ(AppleSimulatorInventory::decode(R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-beta": [
        {"udid": "X", "name": "X", "state": "Shutdown"}]}})")[0]
                  .runtimeName,
              "iOS ");
    EXPECT_TRUE(AppleSimulatorInventory::decode(R"({"devices": {}})").empty());
}

TEST(AppleSimulatorInventory, AnyBadDeviceFailsTheWholeList) {
    for (
        const char* bad :
        {"not json", "{}", R"({"devices": []})",
         R"({"devices": {"com.apple.CoreSimulator.SimRuntime.tvOS-18-2": [{"udid": "T", "name": "TV"}]}})",
         R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-18-2": [{"udid": 1, "name": "X", "state": "S"}]}})",
         R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-18-2": [{"udid": "U", "name": "X", "state": "S", "isAvailable": "yes"}]}})"}) {
        try {
            AppleSimulatorInventory::decode(bad);
            ADD_FAILURE() << bad;
        } catch (const DeviceManagementError& error) {
            EXPECT_EQ(error, DeviceManagementError::malformedOutput("simctl")) << bad;
        }
    }
}

TEST(AppleDeviceFamily, IdentifiesSimulatorsAndPhysicalDevices) {
    using Opt = std::optional<std::string>;
    EXPECT_EQ(identifySimulatorFamily(Opt("com.apple.x.iPhone-16-Pro")), Family::iPhone);
    EXPECT_EQ(identifySimulatorFamily(Opt("com.apple.x.iPhone-Duo")), Family::iPhoneDuo);
    EXPECT_EQ(identifySimulatorFamily(Opt("com.apple.x.iPhone-Duo-2")), Family::iPhone);
    EXPECT_EQ(identifySimulatorFamily(Opt("com.apple.x.V68")), Family::iPhoneDuo);
    EXPECT_EQ(identifySimulatorFamily(Opt("com.apple.x.Apple-TV-4K")), Family::appleTV);
    EXPECT_EQ(identifySimulatorFamily(std::nullopt), Family::unknown);
    EXPECT_EQ(identifyPhysicalFamily(Opt("iPhone19,4"), std::nullopt), Family::iPhoneDuo);
    EXPECT_EQ(identifyPhysicalFamily(Opt("iPhone17,1"), Opt("Apple Watch")), Family::iPhone);
    EXPECT_EQ(identifyPhysicalFamily(std::nullopt, Opt("Apple Watch Ultra")), Family::watch);
    EXPECT_EQ(identifyPhysicalFamily(Opt(""), Opt("iPhone 16")), Family::unknown);
    EXPECT_EQ(appleDeviceFamilyFromName("iPhoneDuo"), Family::iPhoneDuo);
    EXPECT_EQ(appleDeviceFamilyFromName("iphone"), std::nullopt);
    EXPECT_EQ(operatingSystemName(Family::appleTV), "tvOS");
}

std::string physicalList(const std::string& devices) {
    return R"({"result": {"devices": [)" + devices + "]}}";
}

TEST(ApplePhysicalInventory, KeepsPhysicalPhonesPadsAndWatchesInOrder) {
    auto devices = ApplePhysicalInventory::decode(physicalList(R"(
      {"identifier": "one", "properties": {"hardware": {"reality": "physical", "productType": "iPhone17,1", "marketingName": "iPhone 16 Pro", "udid": null},
        "state": {"name": "Ada's iPhone"}, "software": {"osVersionNumber": {"stringValue": "18.2"}},
        "connection": {"state": "connected", "transportType": "wired", "pairingState": "paired", "tunnelIPAddressString": "fd00::1"}},
        "deviceProperties": {"developerModeStatus": "disabled"}},
      {"identifier": "tv", "properties": {"hardware": {"reality": "physical", "productType": "AppleTV14,1"}}},
      {"identifier": "sim", "properties": {"hardware": {"fidelity": "virtual", "reality": "physical", "productType": "iPhone17,1"}}},
      {"identifier": "case", "properties": {"hardware": {"reality": "Physical"}}},
      {"identifier": "none", "properties": {"hardware": {}}},
      {"identifier": "empty", "properties": {"hardware": {"reality": "physical", "productType": ""}}},
      {"identifier": "bare", "properties": {"hardware": {"reality": "physical", "marketingName": "Apple TV"}},
        "deviceProperties": {"developerModeStatus": "enabled"}},
      {"identifier": "bare", "properties": {"hardware": {"fidelity": "physical", "reality": "virtual", "productType": "Watch7,1"},
        "software": {"developerModeStatus": "enabled"}}, "deviceProperties": {"developerModeStatus": "disabled"}}
    )"));
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, "Ada's iPhone");
    EXPECT_EQ(devices[0].udid, std::nullopt);
    EXPECT_EQ(devices[0].osVersion, "18.2");
    EXPECT_EQ(devices[0].tunnelAddress, "fd00::1");
    EXPECT_EQ(devices[0].developerModeStatus, "disabled");
    EXPECT_EQ(devices[1].name, "Apple TV");
    EXPECT_EQ(devices[1].connectionState, std::nullopt);
    EXPECT_EQ(devices[1].developerModeStatus, "enabled");
    EXPECT_EQ(devices[2].name, "Watch7,1");
    EXPECT_EQ(devices[2].family(), Family::watch);
    EXPECT_EQ(devices[2].developerModeStatus, "enabled");
    EXPECT_TRUE(ApplePhysicalInventory::decode(physicalList("")).empty());
}

TEST(ApplePhysicalInventory, ShapeErrorsFailTheWholeList) {
    for (
        std::string bad :
        {std::string("{}"), std::string(R"({"result": {}})"),
         physicalList(R"({"properties": {"hardware": {}}})"),
         physicalList(R"({"identifier": "x", "properties": {"hardware": {"udid": 7}}})"),
         physicalList(
             R"({"identifier": "x", "properties": {"hardware": {}, "software": {"osVersionNumber": "18.2"}}})"),
         physicalList(
             R"({"identifier": "x", "properties": {"hardware": {}, "software": {"osVersionNumber": {}}}})")}) {
        EXPECT_THROW(ApplePhysicalInventory::decode(bad), JSONDecodingError) << bad;
    }
}

} // namespace
} // namespace obrisk
