#pragma once

// Reading the text on a picture: the recognizer every device's frame reader calls, one run of
// text per observation, in the order the recognizer found them.
//
//   TesseractRecognizer recognizer;
//   auto found = recognizer.recognize(picture, {.level = RecognitionLevel::accurate, .scale = 0.5});
//   for (const TextObservation& run : found) { if (run.top) use(run.top->text, run.box); }
//
// `recognize` blocks for as long as recognition takes (tenths of a second to seconds): call it on a
// thread of its own. One recognizer reads one picture at a time; give each thread its own.
// Light header: the engine stays inside.

#include "Platform/Image/RasterImage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace obrisk {

enum class RecognitionLevel : std::uint8_t { fast, accurate };

struct RecognitionSettings {
    RecognitionLevel level = RecognitionLevel::accurate;
    // Let the recognizer choose among every language it has, word by word, instead of English.
    bool detectLanguage = false;
    // The picture is read scaled uniformly by this factor (0 < scale <= 1); boxes stay fractions
    // of the picture, so they do not depend on it.
    double scale = 1;
};

struct TextCandidate {
    std::string text;
    double confidence = 0; // 0 to 1
};

// A region of the picture that the recognizer took for text.
struct TextObservation {
    std::optional<TextCandidate> top; // none when the recognizer could read nothing there
    // Fractions of the picture, origin at the top-left corner, y down.
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct RecognitionFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // Throws RecognitionFailure when the picture cannot be read or the engine cannot start.
    virtual std::vector<TextObservation> recognize(const RasterImage& picture,
                                                   const RecognitionSettings& settings) = 0;
};

// Tesseract's LSTM engine with language correction (its dictionaries) off and sparse-text layout,
// which finds the scattered labels of a phone screen as separate runs. The accurate level reads the
// picture as given; the fast level reads it at half size, but never below `fastFloor` pixels on its
// longest edge, where phone text stays legible. The engine loads on first use, once per language set.
class TesseractRecognizer final : public TextRecognizer {
public:
    static constexpr int fastFloor = 1000;

    // `dataFolder` holds the trained languages; empty: Tesseract's own (TESSDATA_PREFIX, then the
    // system's folder).
    explicit TesseractRecognizer(std::string dataFolder = {});
    ~TesseractRecognizer() override;
    TesseractRecognizer(const TesseractRecognizer&) = delete;
    TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

    std::vector<TextObservation> recognize(const RasterImage& picture,
                                           const RecognitionSettings& settings) override;

    // The factor the picture is read at for these settings.
    static double workingScale(int width, int height, const RecognitionSettings& settings);

private:
    struct Engines;
    std::unique_ptr<Engines> engines_;
};

} // namespace obrisk
