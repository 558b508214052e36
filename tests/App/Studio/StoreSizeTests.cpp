#include "App/Studio/StoreSize.h"

#include "App/Studio/FrameStyle.h"
#include "App/Studio/FrameStyleChoices.h"
#include "Devices/Common/Screenshots.h"
#include "RecordingFixture.h"
#include "Runtime/JSONCoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using Store = StoreSize::Store;
using Media = StoreSize::Media;

TEST(StoreSize, TheTableHoldsTheEighteenSizesInStoreOrder) {
    struct Row {
        Store store;
        Media media;
        const char* name;
        std::int64_t width;
        std::int64_t height;
    };
    const std::vector<Row> expected{
        {Store::appStore, Media::screenshot, "iPhone 6.9\"", 1320, 2868},
        {Store::appStore, Media::screenshot, "iPhone 6.9\" alt", 1290, 2796},
        {Store::appStore, Media::screenshot, "iPhone 6.5\"", 1284, 2778},
        {Store::appStore, Media::screenshot, "iPhone 6.3\"", 1206, 2622},
        {Store::appStore, Media::screenshot, "iPhone 6.1\"", 1170, 2532},
        {Store::appStore, Media::screenshot, "iPhone 5.5\"", 1242, 2208},
        {Store::appStore, Media::screenshot, "iPad 13\"", 2064, 2752},
        {Store::appStore, Media::screenshot, "iPad 12.9\"", 2048, 2732},
        {Store::appStore, Media::video, "iPhone preview", 886, 1920},
        {Store::appStore, Media::video, "iPhone 5.5\" preview", 1080, 1920},
        {Store::appStore, Media::video, "iPad preview", 1200, 1600},
        {Store::googlePlay, Media::screenshot, "Phone", 1080, 1920},
        {Store::googlePlay, Media::screenshot, "Phone landscape", 1920, 1080},
        {Store::googlePlay, Media::screenshot, "7\" tablet", 1200, 1920},
        {Store::googlePlay, Media::screenshot, "10\" tablet", 1600, 2560},
        {Store::googlePlay, Media::screenshot, "Feature graphic", 1024, 500},
        {Store::googlePlay, Media::video, "Promo portrait", 1080, 1920},
        {Store::googlePlay, Media::video, "Promo landscape", 1920, 1080},
    };
    auto all = StoreSize::all();
    ASSERT_EQ(all.size(), expected.size());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(all[i], (StoreSize{expected[i].store, expected[i].media, expected[i].name,
                                     expected[i].width, expected[i].height}));
        // Exactly the App Store's three videos must be H.264 at 30 fps.
        EXPECT_EQ(all[i].requiresH264At30(), i >= 8 && i <= 10);
        ids.insert(all[i].id());
        // Every id finds its own entry, also where two names begin alike (entries 1 and 2).
        EXPECT_EQ(StoreSize::find(all[i].id()), &all[i]);
    }
    EXPECT_EQ(ids.size(), all.size());
    EXPECT_EQ(all[0].id(), "App Store screenshot iPhone 6.9\" 1320x2868");
    EXPECT_EQ(all[0].label(), "iPhone 6.9\", 1320 x 2868");
    EXPECT_EQ(all[15].id(), "Google Play screenshot Feature graphic 1024x500");
    EXPECT_EQ(all[15].label(), "Feature graphic, 1024 x 500");
}

TEST(StoreSize, FindComparesTheWholeIdExactly) {
    for (const std::optional<std::string>& id : std::vector<std::optional<std::string>>{
             std::nullopt, std::string(), std::string("app store screenshot iPhone 6.9\" 1320x2868"),
             std::string("App Store screenshot iPhone 6.9\""),
             std::string("App Store screenshot iPhone 6.9\" 1320x2868 "),
             std::string("Google Play video Phone 1080x1920")}) {
        EXPECT_EQ(StoreSize::find(id), nullptr) << id.value_or("(none)");
    }
}

TEST(StoreSize, ScreenshotListsPerStore) {
    auto names = [](Store store) {
        std::vector<std::string> out;
        for (const StoreSize& size : StoreSize::screenshots(store)) {
            out.push_back(size.label());
        }
        return out;
    };
    EXPECT_EQ(names(Store::googlePlay),
              (std::vector<std::string>{"Phone, 1080 x 1920", "Phone landscape, 1920 x 1080",
                                        "7\" tablet, 1200 x 1920", "10\" tablet, 1600 x 2560",
                                        "Feature graphic, 1024 x 500"}));
    auto apple = StoreSize::screenshots(Store::appStore);
    ASSERT_EQ(apple.size(), 8U);
    EXPECT_EQ(apple.front().name, "iPhone 6.9\"");
    EXPECT_EQ(apple.back().name, "iPad 12.9\"");
}

TEST(StoreSize, FileNamesOfStoreSetsAndExportsAreSafe) {
    EXPECT_EQ(StoreSize::all()[0].storeSetName(), "App Store iPhone 6.9\" 1320x2868");
    EXPECT_EQ(StoreSize::all()[15].storeSetName(), "Google Play Feature graphic 1024x500");
    EXPECT_EQ(StoreSize::all()[9].exportSuffix(), " iPhone 5.5\" preview 1080x1920");
    StoreSize odd{Store::googlePlay, Media::video, " ../Promo: wide/tall ", 1920, 1080};
    EXPECT_EQ(odd.storeSetName(), "Google Play -Promo- wide-tall 1920x1080");
    EXPECT_EQ(odd.exportSuffix(), " -Promo- wide-tall 1920x1080");
}

TEST(StoreSize, AStoreSetWritesOneNewFilePerSizeEvenInTheSameSecond) {
    studio_test::ScratchFolder pictures;
    auto at = std::chrono::system_clock::time_point{std::chrono::seconds(1717243200)};
    std::vector<std::string> names;
    for (int round = 0; round < 2; ++round) {
        for (const StoreSize& size : StoreSize::screenshots(Store::appStore)) {
            names.push_back(
                Screenshots::reserve(pictures.path(), size.storeSetName(), at, ".png").filename().string());
        }
    }
    ASSERT_EQ(names.size(), 16U);
    EXPECT_EQ(names[0], "App Store iPhone 6.9\" 1320x2868 2024-06-01T12.00.00Z.png");
    EXPECT_EQ(names[1], "App Store iPhone 6.9\" alt 1290x2796 2024-06-01T12.00.00Z.png");
    EXPECT_EQ(names[8], "App Store iPhone 6.9\" 1320x2868 2024-06-01T12.00.00Z-2.png");
    EXPECT_EQ(pictures.entries(), 16U);
}

TEST(StoreSize, JSONRoundTripAndStrictReading) {
    for (const StoreSize& size : StoreSize::all()) {
        EXPECT_EQ(StoreSize::fromJSON(size.toJSON()), size);
    }
    JSONValue json = StoreSize::all()[16].toJSON();
    EXPECT_EQ(
        json.encoded(),
        R"({"height":1920,"media":"video","name":"Promo portrait","store":"Google Play","width":1080})");
    for (const char* text : {R"({"store":"Play","media":"video","name":"x","width":1,"height":2})",
                             R"({"store":"App Store","media":"Video","name":"x","width":1,"height":2})",
                             R"({"store":"App Store","media":"video","name":"x","width":1})",
                             R"({"store":"App Store","media":"video","name":"x","width":1.5,"height":2})"}) {
        EXPECT_THROW(StoreSize::fromJSON(JSONValue::parse(text)), JSONDecodeError) << text;
    }
}

TEST(StoreSize, OnlyATransparentBackdropWithoutAStoreSizeKeepsAlpha) {
    FrameStyle style;
    EXPECT_TRUE(stillIsOpaque(style));
    style.backdrop = FrameStyle::Backdrop::transparent();
    EXPECT_FALSE(stillIsOpaque(style));
    style.storeSizeID = StoreSize::all()[11].id();
    EXPECT_TRUE(stillIsOpaque(style));
    style.storeSizeID = "Google Play screenshot Phone 1080x1921";
    EXPECT_FALSE(stillIsOpaque(style));
    style.backdrop = FrameStyle::Backdrop::blurredScreen();
    EXPECT_TRUE(stillIsOpaque(style));
}

TEST(CanvasAspect, ReadsOnlyItsFiveCaseSensitiveTexts) {
    std::vector<std::string> texts;
    for (CanvasAspect aspect : allCanvasAspects) {
        texts.emplace_back(canvasAspectText(aspect));
        EXPECT_EQ(canvasAspect(canvasAspectText(aspect)), aspect);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Fit", "1:1", "4:5", "9:16", "16:9"}));
    for (const char* text : {"3:4", "fit", "FIT", "", "16:9 "}) {
        EXPECT_FALSE(canvasAspect(text)) << text;
    }
    EXPECT_FALSE(canvasAspectRatio(CanvasAspect::fit));
    EXPECT_DOUBLE_EQ(*canvasAspectRatio(CanvasAspect::landscape), 1.7777777777777777);
    EXPECT_DOUBLE_EQ(*canvasAspectRatio(CanvasAspect::story), 0.5625);
}

} // namespace
} // namespace obrisk

namespace obrisk {
namespace frameStyleChoicesTests {

TEST(FrameStyleChoices, PresetsNamesAndTheSizeMenuFollowTheMedia) {
    ASSERT_EQ(backdropPresets().size(), 8u);
    EXPECT_EQ(backdropPresets()[3], FrameStyle{}.backdrop) << "a new style's backdrop is the fourth swatch";
    std::vector<std::string> names;
    for (const auto& preset : backdropPresets()) {
        names.push_back(swatchName(preset));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Transparent", "Solid #FFFFFF", "Solid #000000",
                                               "Gradient #1F2A44 to #0B0F1A", "Gradient #F4F1EA to #D8D2C4",
                                               "Gradient #0E7C66 to #06352C", "Gradient #FF7A59 to #B5304B",
                                               "Blurred screen"}));
    auto lower = FrameStyle::Backdrop::solid("#ffffff");
    EXPECT_EQ(std::count(backdropPresets().begin(), backdropPresets().end(), lower), 0)
        << "a colour written otherwise selects no swatch";

    auto videos = storeSizes(StoreSize::Media::video);
    EXPECT_EQ(videos.size(), 5u);
    StoreSize shot = StoreSize::screenshots(StoreSize::Store::appStore).front();
    EXPECT_EQ(sizeMenuText(shot.id(), StoreSize::Media::screenshot), shot.label());
    EXPECT_EQ(sizeMenuText(shot.id(), StoreSize::Media::video), "No store size");
    EXPECT_EQ(sizeMenuText(std::nullopt, StoreSize::Media::screenshot), "No store size");
    EXPECT_EQ(sizeMenuText("App Store screenshot Watch 1x1", StoreSize::Media::screenshot), "No store size");
}

} // namespace frameStyleChoicesTests
} // namespace obrisk
