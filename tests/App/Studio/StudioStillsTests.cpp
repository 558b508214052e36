#include "App/Studio/StudioModel.h"

#include "RecordingFixture.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace obrisk {
namespace studioStillsTests {

using namespace std::chrono_literals;
using studio_test::ScratchFolder;

// The framing stands in as a picture whose width tells the padding and whose height is the store
// size's (or 100); the PNG as a text saying whether it is opaque.
class StillsFixture : public ::testing::Test {
protected:
    boost::asio::io_context main;
    ScratchFolder scratch;
    StudioModel studio{scratch.path() / "captures"};
    bool live = true;
    bool failFraming = false;
    std::vector<std::string> thumbnails;
    std::vector<std::filesystem::path> revealed;

    void SetUp() override {
        studio.setExecutor(main.get_executor());
        studio.setStillServices(
            {.isLive = [this] { return live; },
             .still = []() -> boost::asio::awaitable<RasterImage> { co_return RasterImage::filled(30, 60); },
             .frame =
                 [this](const RasterImage&, const FrameStyle& style, ControlDeviceKind) {
                     if (failFraming) {
                         throw std::runtime_error("The picture could not be framed.");
                     }
                     const StoreSize* size = StoreSize::find(style.storeSizeID);
                     return RasterImage::filled(static_cast<int>(std::lround(style.padding * 1000)),
                                                size ? static_cast<int>(size->height) : 100);
                 },
             .png = [](const RasterImage&, bool opaque) { return std::string(opaque ? "opaque" : "alpha"); },
             .reveal = [this](const std::filesystem::path& file) { revealed.push_back(file); },
             .picturesFolder = [this] { return scratch.path() / "Pictures"; },
             .showThumbnail =
                 [this](const RasterImage&, const std::filesystem::path& file, std::string detail) {
                     thumbnails.push_back(file.filename().string() + " | " + detail);
                 }});
    }

    // Runs the model's tasks until `done` holds (framing runs on the blocking pool), or for a
    // moment when there is nothing to wait for; says whether it held.
    bool settle(const std::function<bool()>& done = nullptr) {
        auto limit = std::chrono::steady_clock::now() + (done ? 10s : 200ms);
        while (std::chrono::steady_clock::now() < limit) {
            main.restart();
            main.run_for(5ms);
            if (done && done()) {
                return true;
            }
        }
        return !done;
    }

    static std::string contents(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<std::filesystem::path> pictures() const {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::exists(scratch.path() / "Pictures")) {
            for (const auto& entry : std::filesystem::directory_iterator(scratch.path() / "Pictures")) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }
};

TEST_F(StillsFixture, AStillIsFramedSavedAndShownAndOnlyATransparentBackdropKeepsAlpha) {
    live = false;
    studio.captureStill();
    settle();
    EXPECT_TRUE(pictures().empty()) << "a device that is not live gives no still";
    EXPECT_FALSE(studio.message.get());

    live = true;
    FrameStyle transparent = studio.style.get();
    transparent.backdrop.kind = FrameStyle::Backdrop::Kind::transparent;
    studio.style.set(transparent);
    studio.captureStill();
    studio.captureStill(); // ignored: one capture at a time
    EXPECT_TRUE(studio.isCapturing.get());
    ASSERT_TRUE(settle([&] { return !studio.isCapturing.get(); }));
    ASSERT_EQ(pictures().size(), 1u);
    std::string name = pictures()[0].filename().string();
    EXPECT_EQ(name.rfind("Capture ", 0), 0u) << "no shown target: " << name;
    EXPECT_EQ(pictures()[0].extension(), ".png");
    EXPECT_EQ(contents(pictures()[0]), "alpha");
    ASSERT_EQ(thumbnails.size(), 1u);
    EXPECT_EQ(thumbnails[0], name + " | 50 x 100");
    ASSERT_TRUE(studio.lastStill());
    EXPECT_EQ(studio.lastStill()->width, 30) << "the unframed picture is kept";

    FrameStyle sized = transparent;
    sized.storeSizeID = StoreSize::screenshots(StoreSize::Store::appStore).front().id();
    studio.style.set(sized);
    std::filesystem::path labelled = studio.saveStill(*studio.framedStill.get(), "log/in");
    EXPECT_EQ(contents(labelled), "opaque") << "a store size takes no transparency";
    EXPECT_NE(labelled.filename().string().find("Capture log-in "), std::string::npos) << labelled;
    std::filesystem::path trimmed = studio.saveStill(*studio.framedStill.get(), " .draft\\two ");
    EXPECT_EQ(trimmed.filename().string().rfind("Capture draft-two 20", 0), 0u)
        << "the label is made safe as every Studio name is: " << trimmed;

    failFraming = true;
    studio.captureStill();
    ASSERT_TRUE(settle([&] { return !studio.isCapturing.get(); }));
    EXPECT_EQ(studio.message.get(), "The picture could not be framed.");
}

TEST_F(StillsFixture, TheFramedPreviewFollowsOnlyTheNewestStyle) {
    studio.captureStill();
    ASSERT_TRUE(settle([&] { return !studio.isCapturing.get(); }));
    for (double padding : {0.07, 0.09}) {
        FrameStyle changed = studio.style.get();
        changed.padding = padding;
        studio.style.set(changed);
    }
    EXPECT_TRUE(settle([&] { return studio.framedStill.get()->width == 90; }));
    settle();
    EXPECT_EQ(studio.framedStill.get()->width, 90) << "the first re-framing never lands";
}

TEST_F(StillsFixture, AStoreSetWritesEverySizeOfTheStoreOpaqueAndSelectsTheLast) {
    studio.exportStoreSet(StoreSize::Store::appStore);
    settle();
    EXPECT_EQ(studio.message.get(), "Take a screenshot first.");
    EXPECT_TRUE(pictures().empty());

    FrameStyle transparent = studio.style.get();
    transparent.backdrop.kind = FrameStyle::Backdrop::Kind::transparent;
    studio.style.set(transparent);
    studio.captureStill();
    ASSERT_TRUE(settle([&] { return !studio.isCapturing.get(); }));
    std::filesystem::remove_all(scratch.path() / "Pictures");
    studio.message.set(std::nullopt);
    studio.exportStoreSet(StoreSize::Store::appStore);
    studio.exportStoreSet(StoreSize::Store::appStore); // ignored while the first set is written
    ASSERT_TRUE(settle([&] { return studio.message.get().has_value(); }));
    settle();
    auto sizes = StoreSize::screenshots(StoreSize::Store::appStore);
    EXPECT_EQ(studio.message.get(), "Saved " + std::to_string(sizes.size()) + " App Store sizes.");
    auto files = pictures();
    ASSERT_EQ(files.size(), sizes.size());
    for (const auto& file : files) {
        EXPECT_EQ(file.filename().string().rfind("App Store ", 0), 0u) << file;
        EXPECT_EQ(contents(file), "opaque") << "always opaque, whatever the backdrop";
    }
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const auto& file) {
        return file.filename().string().find(" 1320x2868 ") != std::string::npos;
    }));
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_NE(revealed[0].filename().string().find(sizes.back().storeSetName()), std::string::npos);

    failFraming = true;
    studio.message.set(std::nullopt);
    studio.exportStoreSet(StoreSize::Store::googlePlay);
    ASSERT_TRUE(settle([&] { return studio.message.get().has_value(); }));
    EXPECT_EQ(studio.message.get(), "The picture could not be framed.");
    EXPECT_EQ(revealed.size(), 1u);
}

TEST_F(StillsFixture, TheLoupeFollowsTheScreenUntilItIsTurnedOffAndStartsAfreshWhenTurnedOn) {
    auto loupeShown = [&] { return studio.overlays.overlayState().loupe != nullptr && studio.loupeGrid; };
    studio.setMagnifier(true);
    EXPECT_TRUE(studio.overlays.overlayState().showsMagnifier);
    ASSERT_TRUE(settle(loupeShown));
    EXPECT_EQ(studio.overlays.overlayState().loupe->width, 30);

    studio.setMagnifier(false);
    EXPECT_FALSE(studio.overlays.overlayState().showsMagnifier);
    EXPECT_FALSE(studio.overlays.overlayState().loupe) << "the frame goes at once";
    EXPECT_FALSE(studio.loupeGrid) << "and its cells with it";
    settle();
    EXPECT_FALSE(studio.overlays.overlayState().loupe) << "the loop has ended";

    studio.setMagnifier(true);
    EXPECT_TRUE(settle(loupeShown)) << "a fresh loop";
    studio.setMagnifier(false);
}

} // namespace studioStillsTests
} // namespace obrisk
