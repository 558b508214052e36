#include "DeviceManagement/EmulatorProfile.h"
#include "DeviceManagement/FleetParsing.h"
#include "Runtime/Paths.h"

#include "ErrorSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

std::string runtime(std::string_view identifier, std::string_view types, std::string_view extra = "") {
    return "{\"identifier\":\"" + std::string(identifier) + "\",\"name\":\"R\"" + std::string(extra) +
           ",\"supportedDeviceTypes\":[" + std::string(types) + "]}";
}

std::string type(std::string_view identifier, std::string_view productFamily = "") {
    std::string family =
        productFamily.empty() ? "" : ",\"productFamily\":\"" + std::string(productFamily) + "\"";
    return "{\"identifier\":\"" + std::string(identifier) + "\",\"name\":\"M\"" + family + "}";
}

constexpr std::string_view iOS = "com.apple.CoreSimulator.SimRuntime.iOS-18-0";
constexpr std::string_view phoneType = "com.apple.CoreSimulator.SimDeviceType.iPhone-16";
constexpr std::string_view padType = "com.apple.CoreSimulator.SimDeviceType.iPad-Pro-11-inch-M4-8GB";
constexpr std::string_view tvType = "com.apple.CoreSimulator.SimDeviceType.Apple-TV-4K-3rd-generation-4K";

std::string listing(std::initializer_list<std::string> runtimes) {
    std::string joined;
    for (const std::string& one : runtimes) {
        joined += (joined.empty() ? "" : ",") + one;
    }
    return "{\"runtimes\":[" + joined + "]}";
}

TEST(FleetParsing, RuntimesKeepOnlyUsableRuntimesAndSuitableModels) {
    auto choices = FleetParsing::runtimes(listing({
        runtime("com.apple.CoreSimulator.SimRuntime.tvOS-18-0", type(tvType)),
        runtime(iOS,
                type(phoneType) + "," + type(tvType) + "," + type(padType, "iPhone") + "," + type(padType)),
        runtime("com.apple.CoreSimulator.SimRuntime.iOS-17-0", type(tvType, "Apple TV")),
        runtime("com.apple.CoreSimulator.SimRuntime.iOS-16-0", type(phoneType), ",\"isAvailable\":false"),
    }));
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].id, iOS);
    EXPECT_EQ(choices[0].deviceTypes, (std::vector<SimulatorDeviceTypeChoice>{{std::string(phoneType), "M"},
                                                                              {std::string(padType), "M"}}));
}

TEST(FleetParsing, OneIncompleteRuntimeSpoilsTheWholeListing) {
    for (std::string bad : {listing({runtime(iOS, type(phoneType)), "{\"name\":\"R\"}"}), std::string("{}"),
                            std::string("not json")}) {
        auto error = failureOf([&] { FleetParsing::runtimes(bad); });
        EXPECT_EQ(error.errorDescription(), "simctl returned output this app couldn't read.") << bad;
    }
}

TEST(FleetParsing, ImagesListTheNewestFirstAndSkipHiddenEntries) {
    PrivateFolder folder("fleet-images");
    const fs::path sdk = folder.path();
    for (std::string_view folder : {"android-35/google_apis/arm64-v8a", "android-36/google_apis/arm64-v8a",
                                    "android-36/.hidden/arm64-v8a", ".cache/x/y"}) {
        fs::create_directories(sdk / "system-images" / folder);
    }
    EXPECT_EQ(FleetParsing::images(sdk),
              (std::vector<AndroidImageChoice>{
                  {"system-images;android-36;google_apis;arm64-v8a", "Android 36 google_apis arm64-v8a"},
                  {"system-images;android-35;google_apis;arm64-v8a", "Android 35 google_apis arm64-v8a"}}));
    EXPECT_TRUE(FleetParsing::images(sdk / "missing").empty());
}

TEST(FleetParsing, ProfilesAreTheIdentifierLines) {
    EXPECT_EQ(
        FleetParsing::profiles("Available devices definitions:\npixel_6\r\nmedium_phone\n\nTV (1080p)\n"),
        (std::vector<std::string>{"pixel_6", "medium_phone"}));
}

TEST(FleetParsing, NamesAndImagesAreChecked) {
    EXPECT_EQ(FleetParsing::checkedName("  My Phone (2) \n", true), "My Phone (2)");
    EXPECT_EQ(FleetParsing::checkedName("Pixel_8.a-b", false), "Pixel_8.a-b");
    EXPECT_EQ(FleetParsing::checkedName(std::string(100, 'a'), false), std::string(100, 'a'));
    const std::string noSpaces =
        "Use letters, numbers, dots, dashes and underscores for the name, with no spaces.";
    for (std::string bad : {std::string("My Phone (2)"), std::string(101, 'a'), std::string("-x"),
                            std::string(".x"), std::string("a/b"), std::string("  ")}) {
        EXPECT_EQ(failureOf([&] { FleetParsing::checkedName(bad, false); }).errorDescription(), noSpaces)
            << bad;
    }
    EXPECT_EQ(failureOf([] { FleetParsing::checkedName("a;b", true); }).errorDescription(),
              "Use letters, numbers and spaces for the name.");

    EXPECT_EQ(FleetParsing::checkedImage("system-images;android-36;google_apis;arm64-v8a"),
              "system-images;android-36;google_apis;arm64-v8a");
    for (std::string bad : {"system-images;..;x", "system-images;android 36", "platforms;android-36"}) {
        EXPECT_EQ(failureOf([&] { FleetParsing::checkedImage(bad); }).errorDescription(),
                  "That isn't a system image.");
    }
}

std::vector<AndroidImageChoice> installed(std::initializer_list<std::string_view> ids) {
    std::vector<AndroidImageChoice> images;
    for (std::string_view id : ids) {
        images.push_back({std::string(id), "x"});
    }
    return images;
}

TEST(EmulatorProfile, RawValuesAndImageSupport) {
    EXPECT_EQ(emulatorProfile("slim"), EmulatorProfile::slim);
    EXPECT_EQ(emulatorProfile("Lean"), std::nullopt);
    EXPECT_EQ(displayName(EmulatorProfile::slim), "Lean");

    struct Case {
        std::string_view image;
        bool standard, slim, headless;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"system-images;android-36;google_apis;arm64-v8a", true, true, false},
             {"system-images;android-36;google_apis;x86_64", false, false, false},
             {"system-images;android-36;google_apis_playstore;arm64-v8a", false, true, false},
             {"system-images;android-36;aosp_atd;arm64-v8a", false, false, true},
             {"system-images;android-36;;arm64-v8a", false, false, false},
             {"system-images;android-36;default;arm64-v8a;x", false, false, false},
         }) {
        EXPECT_EQ(supportsImage(EmulatorProfile::standard, c.image), c.standard) << c.image;
        EXPECT_EQ(supportsImage(EmulatorProfile::slim, c.image), c.slim) << c.image;
        EXPECT_EQ(supportsImage(EmulatorProfile::headless, c.image), c.headless) << c.image;
    }
}

TEST(EmulatorProfile, SelectionPrefersTheFallbackThenTheNewestPrimaryImage) {
    auto fallbackAndOlder = installed(
        {"system-images;android-36;default;arm64-v8a", "system-images;android-37.0;default;arm64-v8a"});
    EXPECT_EQ(selectedImage(EmulatorProfile::standard, fallbackAndOlder, std::nullopt),
              "system-images;android-37.0;default;arm64-v8a");
    auto numeric = installed({"system-images;android-9;google_apis;arm64-v8a",
                              "system-images;android-36;google_apis;arm64-v8a",
                              "system-images;android-35;google_apis_playstore;arm64-v8a"});
    EXPECT_EQ(selectedImage(EmulatorProfile::slim, numeric, std::nullopt),
              "system-images;android-36;google_apis;arm64-v8a");
    EXPECT_EQ(selectedImage(EmulatorProfile::slim, numeric,
                            std::string("system-images;android-35;google_apis_playstore;arm64-v8a")),
              "system-images;android-35;google_apis_playstore;arm64-v8a");
    EXPECT_EQ(failureOf([&] {
                  selectedImage(EmulatorProfile::headless, numeric,
                                std::string("system-images;android-36;google_apis;arm64-v8a"));
              }).errorDescription(),
              "Choose an installed system image compatible with Headless.");
    EXPECT_EQ(
        failureOf([] { selectedImage(EmulatorProfile::headless, {}, std::nullopt); }).errorDescription(),
        "Headless requires an installed aosp_atd image. Install it with sdkmanager "
        "\"system-images;android-37.0;aosp_atd;arm64-v8a\".");
}

} // namespace
} // namespace obrisk
