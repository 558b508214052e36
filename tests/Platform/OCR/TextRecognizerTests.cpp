#include "DrawnText.h"
#include "RunToEnd.h"

#include "DeviceControl/Screen/FrameOCR.h"
#include "Platform/OCR/TextRecognizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

// Font configuration and the recogniser's dictionary loader keep caches for the life of the process
// that they never free; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libtesseract\n";
}

namespace obrisk {
namespace {

using testing::DrawnPicture;
using testing::drawWords;
using testing::InkBox;
using testing::Word;

// A phone-sized screen: two labels on one bar, a title, body text and a light label on a dark band.
const std::vector<Word> phoneWords = {
    {"Cancel", 60, 200, 48},           {"Done", 930, 200, 48},
    {"Settings", 100, 800, 64},        {"Bluetooth devices", 100, 1500, 44},
    {"Airplane", 300, 2150, 48, true},
};

const DrawnPicture& phoneScreen() {
    static const DrawnPicture drawn = drawWords(1170, 2532, phoneWords);
    return drawn;
}

struct Found {
    std::string text;
    double x, y, width, height, confidence;
};

std::vector<Found> readable(const std::vector<TextObservation>& observations) {
    std::vector<Found> found;
    for (const TextObservation& each : observations) {
        if (each.top) {
            found.push_back({each.top->text, each.x, each.y, each.width, each.height, each.top->confidence});
        }
    }
    return found;
}

std::vector<Found> readable(const ControlOCRResult& result) {
    std::vector<Found> found;
    for (const ControlTextBlock& block : result.blocks) {
        found.push_back(
            {block.text, block.box.x, block.box.y, block.box.width, block.box.height, block.confidence});
    }
    return found;
}

// Every drawn word read as a run of its own, its box within a few pixels of the ink.
void expectWordsWhereDrawn(const std::vector<Found>& found, const DrawnPicture& drawn,
                           const std::vector<Word>& words, const std::string& label) {
    const double across = 12.0 / drawn.picture.width;
    const double down = 12.0 / drawn.picture.height;
    ASSERT_EQ(found.size(), words.size()) << label;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const InkBox& ink = drawn.ink[i];
        auto match =
            std::find_if(found.begin(), found.end(), [&](const Found& f) { return f.text == words[i].text; });
        ASSERT_NE(match, found.end()) << label << ": " << words[i].text;
        EXPECT_NEAR(match->x, ink.x, across) << label << ": " << words[i].text;
        EXPECT_NEAR(match->y, ink.y, down) << label << ": " << words[i].text;
        EXPECT_NEAR(match->width, ink.width, 2 * across) << label << ": " << words[i].text;
        EXPECT_NEAR(match->height, ink.height, 2 * down) << label << ": " << words[i].text;
        EXPECT_GT(match->confidence, 0.5) << label << ": " << words[i].text;
        EXPECT_LE(match->confidence, 1.0) << label << ": " << words[i].text;
    }
}

TEST(TesseractRecognizer, ReadsDrawnWordsWhereTheyWereDrawnAtEveryLevel) {
    struct Case {
        const char* label;
        RecognitionSettings settings;
    } cases[] = {
        {"accurate", {RecognitionLevel::accurate, false, 1}},
        {"fast", {RecognitionLevel::fast, false, 1}},
        {"accurate, detecting the language", {RecognitionLevel::accurate, true, 1}},
        {"accurate at half size", {RecognitionLevel::accurate, false, 0.5}},
    };
    TesseractRecognizer recognizer;
    for (const Case& c : cases) {
        expectWordsWhereDrawn(readable(recognizer.recognize(phoneScreen().picture, c.settings)),
                              phoneScreen(), phoneWords, c.label);
    }
}

TEST(TesseractRecognizer, EveryPixelLayoutReadsAlike) {
    const RasterImage& bgra = phoneScreen().picture;
    RasterImage rgba = RasterImage::filled(bgra.width, bgra.height, PixelFormat::rgba8);
    RasterImage wide = RasterImage::filled(bgra.width, bgra.height, PixelFormat::rgba16);
    RasterImage padded = bgra;
    padded.bytesPerRow = bgra.bytesPerRow + 64;
    padded.pixels.assign(padded.bytesPerRow * static_cast<std::size_t>(bgra.height), 0x80);
    for (int y = 0; y < bgra.height; ++y) {
        std::memcpy(padded.row(y), bgra.row(y), bgra.bytesPerRow);
        for (int x = 0; x < bgra.width; ++x) {
            const std::uint8_t* from = bgra.row(y) + x * 4;
            std::uint8_t* to = rgba.row(y) + x * 4;
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            std::uint16_t channels[4] = {static_cast<std::uint16_t>(from[2] * 257),
                                         static_cast<std::uint16_t>(from[1] * 257),
                                         static_cast<std::uint16_t>(from[0] * 257), 65535};
            std::memcpy(wide.row(y) + x * 8, channels, sizeof channels);
        }
    }
    TesseractRecognizer recognizer;
    RecognitionSettings fast{RecognitionLevel::fast, false, 1};
    for (auto [label, picture] :
         {std::pair{"rgba8", &rgba}, std::pair{"rgba16", &wide}, std::pair{"padded rows", &padded}}) {
        expectWordsWhereDrawn(readable(recognizer.recognize(*picture, fast)), phoneScreen(), phoneWords,
                              label);
    }
}

TEST(TesseractRecognizer, APictureWithoutTextGivesNothingToRead) {
    TesseractRecognizer recognizer;
    RasterImage blank = drawWords(400, 300, {}).picture;
    EXPECT_TRUE(readable(recognizer.recognize(blank, {})).empty());
}

TEST(TesseractRecognizer, FailuresAreRecognitionFailures) {
    TesseractRecognizer recognizer;
    RasterImage empty;
    EXPECT_THROW(recognizer.recognize(empty, {}), RecognitionFailure);
    RasterImage shortRows = RasterImage::filled(10, 10);
    shortRows.pixels.resize(shortRows.pixels.size() - 1);
    EXPECT_THROW(recognizer.recognize(shortRows, {}), RecognitionFailure);

    // Language data that is not there: a clear failure, every time it is asked.
    std::filesystem::path nowhere =
        std::filesystem::temp_directory_path() / ("obrisk-no-tessdata-" + std::to_string(::getpid()));
    std::filesystem::create_directories(nowhere);
    TesseractRecognizer withoutData(nowhere.string());
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            withoutData.recognize(phoneScreen().picture, {});
            ADD_FAILURE() << "read without language data";
        } catch (const RecognitionFailure& failure) {
            EXPECT_NE(std::string(failure.what()).find("\"eng\""), std::string::npos) << failure.what();
        }
    }
    std::filesystem::remove(nowhere);
}

TEST(TesseractRecognizer, TheFastLevelReadsAtHalfSizeDownToItsFloor) {
    struct Case {
        RecognitionLevel level;
        int width;
        int height;
        double scale;
        double working;
    } cases[] = {
        {RecognitionLevel::accurate, 1170, 2532, 1, 1},
        {RecognitionLevel::accurate, 1170, 2532, 0.5, 0.5},
        {RecognitionLevel::fast, 1170, 2532, 1, 0.5},
        {RecognitionLevel::fast, 1170, 1600, 1, 1000.0 / 1600},
        {RecognitionLevel::fast, 800, 600, 1, 1},
        {RecognitionLevel::fast, 1170, 2532, 960.0 / 2532, 960.0 / 2532},
        {RecognitionLevel::fast, 4000, 3000, 1, 0.5},
        {RecognitionLevel::accurate, 100, 100, 0, 1},
        {RecognitionLevel::accurate, 100, 100, 2, 1},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(TesseractRecognizer::workingScale(c.width, c.height, {c.level, false, c.scale}),
                         c.working)
            << c.width << "x" << c.height << " at " << c.scale;
    }
}

TEST(FrameOCRWithTesseract, ADownscaledFrameKeepsItsBoxesAsFractionsAndIsReadOnce) {
    FrameOCR ocr(std::make_unique<TesseractRecognizer>());
    int pictures = 0;
    auto newest = [] { return std::string("frame-1"); };
    auto snapshot = [&] {
        ++pictures;
        return FrameOCR::Snapshot{"frame-1", phoneScreen().picture};
    };
    ControlOCROptions options{.accurate = true, .detectLanguage = false, .maxEdge = 960};
    ControlOCRResult first = runToEnd(ocr.read(options, newest, snapshot));
    EXPECT_FALSE(first.cached);
    EXPECT_EQ(first.frameID, "frame-1");
    expectWordsWhereDrawn(readable(first), phoneScreen(), phoneWords, "maxEdge 960");
    ASSERT_GE(first.blocks.size(), 2u);
    EXPECT_EQ(first.blocks[0].text, "Cancel") << "reading order";
    EXPECT_EQ(first.blocks[1].text, "Done") << "reading order";

    ControlOCRResult again = runToEnd(ocr.read(options, newest, snapshot));
    EXPECT_TRUE(again.cached);
    EXPECT_EQ(again.blocks, first.blocks);
    EXPECT_EQ(pictures, 1);
}

} // namespace
} // namespace obrisk
