#include "DeviceManagement/AVDGuestWipe.h"
#include "DeviceManagement/AVDProfileStore.h"

#include "ErrorSupport.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

std::string avdFileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAVDFile(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

class AVDFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = home / "Pixel.avd";
        fs::create_directories(folder);
        writeAVDFile(folder / "config.ini",
                     "image.sysdir.1=system-images/android-36/google_apis/arm64-v8a/\n");
    }

    void receiptFile(std::string_view json) { writeAVDFile(folder / AVDProfileStore::fileName, json); }
    std::string receiptError() {
        return failureOf([&] { AVDProfileStore::receipt("Pixel", home); }).errorDescription();
    }

    PrivateFolder scratch{"avd-files"};
    fs::path home = scratch.path();
    fs::path folder;
    const std::string image = "system-images;android-36;google_apis;arm64-v8a";
};

TEST_F(AVDFilesTest, ExistenceCountsDanglingLinksAndValidationRefusesLinksAndWrongKinds) {
    fs::create_symlink(home / "nowhere", home / "dangling");
    fs::create_directory_symlink(folder, home / "linked");
    EXPECT_TRUE(AVDGuestWipe::exists(home / "dangling"));
    EXPECT_FALSE(AVDGuestWipe::exists(home / "missing"));
    std::string unsafe =
        "Refused to touch " + (home / "dangling").string() + " because it isn't where it should be.";
    EXPECT_EQ(failureOf([&] { AVDProfileStore::validate(home / "dangling", false); }).errorDescription(),
              unsafe);
    EXPECT_EQ(failureOf([&] { AVDProfileStore::validate(home / "linked", true); }).kind(),
              DeviceManagementError::Kind::unsafePath);
    EXPECT_EQ(failureOf([&] { AVDProfileStore::validate(folder / "config.ini", true); }).kind(),
              DeviceManagementError::Kind::unsafePath);
    EXPECT_EQ(failureOf([&] { AVDProfileStore::validate(folder, false); }).kind(),
              DeviceManagementError::Kind::unsafePath);
    EXPECT_THROW(AVDProfileStore::validate(home / "missing", true), fs::filesystem_error);
}

TEST_F(AVDFilesTest, TheWipeMarkerBracketsARemovedReceipt) {
    AVDGuestWipe::begin(folder); // neither file: nothing written
    EXPECT_FALSE(AVDGuestWipe::exists(folder / AVDGuestWipe::markerName));
    writeAVDFile(folder / AVDGuestWipe::receiptName, "{}");
    AVDGuestWipe::begin(folder);
    EXPECT_EQ(avdFileText(folder / AVDGuestWipe::markerName), "pending\n");
    EXPECT_EQ(receiptError(),
              "The AVD wipe is incomplete. Retry Wipe Data before booting or trimming this device.");
    AVDGuestWipe::begin(folder); // an existing marker is kept
    AVDGuestWipe::finish(folder);
    EXPECT_FALSE(AVDGuestWipe::exists(folder / AVDGuestWipe::receiptName));
    EXPECT_FALSE(AVDGuestWipe::exists(folder / AVDGuestWipe::markerName));
}

TEST_F(AVDFilesTest, TheWipeRefusesLinkedOrOddItems) {
    writeAVDFile(home / "elsewhere.json", "{}");
    fs::create_symlink(home / "elsewhere.json", folder / AVDGuestWipe::receiptName);
    EXPECT_EQ(failureOf([&] { AVDGuestWipe::begin(folder); }).kind(),
              DeviceManagementError::Kind::unsafePath);
    EXPECT_FALSE(AVDGuestWipe::exists(folder / AVDGuestWipe::markerName));
    fs::remove(folder / AVDGuestWipe::receiptName);
    fs::create_directory(folder / AVDGuestWipe::receiptName);
    writeAVDFile(folder / AVDGuestWipe::markerName, "pending\n");
    EXPECT_EQ(failureOf([&] { AVDGuestWipe::finish(folder); }).kind(),
              DeviceManagementError::Kind::unsafePath);
    EXPECT_TRUE(AVDGuestWipe::exists(folder / AVDGuestWipe::markerName));
}

TEST_F(AVDFilesTest, RecordingAppliesThePlanAndWritesTheReceiptOnce) {
    EmulatorHostPlan plan;
    plan.configChanges = {{"hw.ramSize", "2048"}};
    AVDProfileStore::record(EmulatorProfile::slim, "Pixel", image, folder, plan, std::nullopt);
    std::string tuned = avdFileText(folder / "config.ini");
    EXPECT_EQ(tuned, "image.sysdir.1=system-images/android-36/google_apis/arm64-v8a/\nhw.ramSize=2048\n");
    EXPECT_EQ(
        avdFileText(folder / AVDProfileStore::fileName),
        R"({"owner":"Obrisk","version":1,"name":"Pixel","image":"system-images;android-36;google_apis;arm64-v8a","profile":"slim"})");
    auto read = AVDProfileStore::receipt(" Pixel ", home);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->profile, EmulatorProfile::slim);

    // A second record never replaces the receipt; the plan applied twice gives the same file.
    EXPECT_THROW(
        AVDProfileStore::record(EmulatorProfile::slim, "Pixel", image, folder, plan, EmulatorHostOptions{}),
        fs::filesystem_error);
    EXPECT_EQ(avdFileText(folder / "config.ini"), tuned);

    EXPECT_EQ(failureOf([&] {
                  AVDProfileStore::record(EmulatorProfile::standard, "Pixel", image, folder, plan,
                                          std::nullopt);
              }).errorDescription(),
              "An owned emulator needs its host performance plan.");
}

TEST_F(AVDFilesTest, TunedAndStandardReceipts) {
    AVDProfileStore::record(EmulatorProfile::headless, "Pixel", "system-images;android-36;aosp_atd;arm64-v8a",
                            folder, EmulatorHostPlan{}, EmulatorHostOptions{});
    EXPECT_EQ(failureOf([&] { AVDProfileStore::receipt("Pixel", home); }).errorDescription(),
              "The AVD image no longer matches its ownership receipt.");
    writeAVDFile(folder / "config.ini", "image.sysdir.1 = system-images/android-36/aosp_atd/arm64-v8a/\n");
    auto read = AVDProfileStore::receipt("Pixel", home);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version, 2);
    EXPECT_EQ(read->hostOptions, EmulatorHostOptions{});
    writeAVDFile(folder / "config.ini", "image.sysdir.1=system-images/android-36/aosp_atd/arm64-v8a\n");
    EXPECT_EQ(receiptError(), "The AVD image no longer matches its ownership receipt.");
}

TEST_F(AVDFilesTest, ReceiptsAreCheckedBeforeTheyAreTrusted) {
    EXPECT_EQ(AVDProfileStore::receipt("Other", home), std::nullopt);
    EXPECT_EQ(AVDProfileStore::receipt("Pixel", home), std::nullopt);
    std::string valid = R"("name":"Pixel","image":"system-images;android-36;google_apis;arm64-v8a")";
    receiptFile(R"({"owner":"Obrisk","version":1,"hostOptions":null,"profile":"standard",)" + valid + "}");
    EXPECT_TRUE(AVDProfileStore::receipt("Pixel", home));

    for (std::string bad : {
             R"({"owner":"Obrisk","version":1,"hostOptions":{},"profile":"slim",)" + valid + "}",
             R"({"owner":"Obrisk","version":2,"hostOptions":{},"profile":"standard",)" + valid + "}",
             R"({"owner":"Obrisk","version":2,"profile":"slim",)" + valid + "}",
             R"({"owner":"Obrisk","version":3,"profile":"standard",)" + valid + "}",
             R"({"owner":"obrisk","version":1,"profile":"standard",)" + valid + "}",
             std::string(R"({"owner":"Obrisk","version":1,"profile":"standard","name":"pixel","image":"x"})"),
         }) {
        receiptFile(bad);
        EXPECT_EQ(receiptError(), "The AVD ownership receipt is invalid.") << bad;
    }
    receiptFile(
        R"({"owner":"Obrisk","version":1,"profile":"slim","name":"Pixel","image":"system-images;android-36;aosp_atd;arm64-v8a"})");
    EXPECT_EQ(receiptError(), "The saved system image is incompatible with Lean.");

    fs::remove(folder / AVDProfileStore::fileName);
    fs::create_symlink(home / "nowhere", folder / AVDProfileStore::fileName);
    EXPECT_EQ(failureOf([&] { AVDProfileStore::receipt("Pixel", home); }).kind(),
              DeviceManagementError::Kind::unsafePath);

    fs::create_directory_symlink(folder, home / "Linked.avd");
    EXPECT_EQ(failureOf([&] { AVDProfileStore::receipt("Linked", home); }).kind(),
              DeviceManagementError::Kind::unsafePath);
}

} // namespace
} // namespace obrisk
