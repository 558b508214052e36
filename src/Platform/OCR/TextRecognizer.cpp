#include "Platform/OCR/TextRecognizer.h"

#include "Runtime/LazyLibrary.h"
#include "Runtime/Text.h"

// The engine's C interface: its functions are the few the entry points map at the first call.
#include <tesseract/capi.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

namespace obrisk {

namespace ocrdetail {

// The picture as 8-bit luminance at `scale`, each target pixel the average of the source pixels
// that fall on it. Alpha is ignored: screens are opaque.
struct GrayPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

inline std::uint32_t luminance(const std::uint8_t* pixel, PixelFormat format) {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
    switch (format) {
    case PixelFormat::bgra8:
        blue = pixel[0];
        green = pixel[1];
        red = pixel[2];
        break;
    case PixelFormat::rgba8:
        red = pixel[0];
        green = pixel[1];
        blue = pixel[2];
        break;
    case PixelFormat::rgba16: {
        std::uint16_t wide[3];
        std::memcpy(wide, pixel, sizeof wide);
        red = wide[0] >> 8;
        green = wide[1] >> 8;
        blue = wide[2] >> 8;
        break;
    }
    }
    return (299 * red + 587 * green + 114 * blue + 500) / 1000;
}

GrayPicture grayAt(const RasterImage& picture, double scale) {
    GrayPicture gray;
    gray.width = std::max(1, static_cast<int>(std::lround(picture.width * scale)));
    gray.height = std::max(1, static_cast<int>(std::lround(picture.height * scale)));
    gray.width = std::min(gray.width, picture.width);
    gray.height = std::min(gray.height, picture.height);
    gray.pixels.resize(static_cast<std::size_t>(gray.width) * static_cast<std::size_t>(gray.height));

    std::vector<int> column(static_cast<std::size_t>(picture.width));
    for (int x = 0; x < picture.width; ++x) {
        column[static_cast<std::size_t>(x)] =
            static_cast<int>(static_cast<std::int64_t>(x) * gray.width / picture.width);
    }
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(gray.width));
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(gray.width));
    std::size_t pixelSize = bytesPerPixel(picture.format);
    int target = 0;
    auto flush = [&] {
        std::uint8_t* out = gray.pixels.data() + static_cast<std::size_t>(target) * gray.width;
        for (std::size_t x = 0; x < sums.size(); ++x) {
            out[x] = static_cast<std::uint8_t>(counts[x] == 0 ? 255 : (sums[x] + counts[x] / 2) / counts[x]);
        }
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
    };
    for (int y = 0; y < picture.height; ++y) {
        int row = static_cast<int>(static_cast<std::int64_t>(y) * gray.height / picture.height);
        if (row != target) {
            flush();
            target = row;
        }
        const std::uint8_t* source = picture.row(y);
        for (int x = 0; x < picture.width; ++x) {
            std::size_t at = static_cast<std::size_t>(column[static_cast<std::size_t>(x)]);
            sums[at] += luminance(source + static_cast<std::size_t>(x) * pixelSize, picture.format);
            ++counts[at];
        }
    }
    flush();
    return gray;
}

// Light text on dark ground made dark on light: the engine's layout step takes a dark band that
// is not much taller than its text for a picture, not for text (a dark-mode row, a filled button),
// and never reads it. Each pixel whose neighbourhood is dark on average is inverted; the
// neighbourhood spans about a fortieth of the picture's longest edge, a little more than a line of
// phone text, so a glyph's own strokes never darken it.
void normalisePolarity(GrayPicture& gray) {
    const int reach = std::max(7, std::max(gray.width, gray.height) / 80);
    const std::size_t stride = static_cast<std::size_t>(gray.width) + 1;
    // Sums of the rectangles from the origin; unsigned wrap-around keeps every window's difference
    // exact, since one window's sum stays far below 2^32.
    std::vector<std::uint32_t> sums(stride * (static_cast<std::size_t>(gray.height) + 1), 0);
    for (int y = 0; y < gray.height; ++y) {
        std::uint32_t line = 0;
        const std::uint8_t* row = gray.pixels.data() + static_cast<std::size_t>(y) * gray.width;
        for (int x = 0; x < gray.width; ++x) {
            line += row[x];
            sums[(static_cast<std::size_t>(y) + 1) * stride + static_cast<std::size_t>(x) + 1] =
                sums[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) + 1] + line;
        }
    }
    for (int y = 0; y < gray.height; ++y) {
        std::size_t top = static_cast<std::size_t>(std::max(0, y - reach));
        std::size_t bottom = static_cast<std::size_t>(std::min(gray.height, y + reach + 1));
        std::uint8_t* row = gray.pixels.data() + static_cast<std::size_t>(y) * gray.width;
        for (int x = 0; x < gray.width; ++x) {
            std::size_t left = static_cast<std::size_t>(std::max(0, x - reach));
            std::size_t right = static_cast<std::size_t>(std::min(gray.width, x + reach + 1));
            std::uint32_t total = sums[bottom * stride + right] - sums[top * stride + right] -
                                  sums[bottom * stride + left] + sums[top * stride + left];
            std::uint32_t area = static_cast<std::uint32_t>((bottom - top) * (right - left));
            if (total < 128 * area) {
                row[x] = static_cast<std::uint8_t>(255 - row[x]);
            }
        }
    }
}

// An engine or a result iterator of the C interface, deleted with it.
struct EngineDelete {
    void operator()(TessBaseAPI* engine) const { TessBaseAPIDelete(engine); }
};
using Engine = std::unique_ptr<TessBaseAPI, EngineDelete>;
struct RunsDelete {
    void operator()(TessResultIterator* runs) const { TessResultIteratorDelete(runs); }
};

// One observation per text line the engine laid out, in its order; boxes as fractions of `gray`.
// An empty layout has no box and no next line.
std::vector<TextObservation> observations(TessBaseAPI& engine, const GrayPicture& gray) {
    std::vector<TextObservation> found;
    std::unique_ptr<TessResultIterator, RunsDelete> runs(TessBaseAPIGetIterator(&engine));
    constexpr auto level = tesseract::RIL_TEXTLINE;
    if (runs) {
        do {
            int left = 0;
            int top = 0;
            int right = 0;
            int bottom = 0;
            if (!TessPageIteratorBoundingBox(TessResultIteratorGetPageIteratorConst(runs.get()), level, &left,
                                             &top, &right, &bottom)) {
                continue;
            }
            TextObservation observation;
            observation.x = static_cast<double>(left) / gray.width;
            observation.y = static_cast<double>(top) / gray.height;
            observation.width = static_cast<double>(right - left) / gray.width;
            observation.height = static_cast<double>(bottom - top) / gray.height;
            char* text = TessResultIteratorGetUTF8Text(runs.get(), level);
            std::string line(text::trim(text ? std::string_view(text) : std::string_view(), " \n\r\t\f"));
            TessDeleteText(text);
            if (!line.empty()) {
                observation.top = TextCandidate{
                    std::move(line),
                    std::clamp(TessResultIteratorConfidence(runs.get(), level) / 100.0, 0.0, 1.0)};
            }
            found.push_back(std::move(observation));
        } while (TessResultIteratorNext(runs.get(), level));
    }
    return found;
}

} // namespace ocrdetail

struct TesseractRecognizer::Engines {
    std::string dataFolder;
    ocrdetail::Engine english;
    // Every installed language, English first; the same as `english` when nothing else is there.
    TessBaseAPI* every = nullptr;
    ocrdetail::Engine everyOwned;

    ocrdetail::Engine start(const std::string& languages) const {
        ocrdetail::Engine engine;
        // The engine's library is mapped here, at the first read: a machine without it fails this
        // read and every later one the same way, and nothing else.
        try {
            engine.reset(TessBaseAPICreate());
        } catch (const LibraryUnavailable& missing) {
            throw RecognitionFailure(std::string("Text recognition is not available: ") + missing.what() +
                                     ".");
        }
        // Language correction off: the dictionaries would bend what the screen shows (names, codes,
        // half words) towards words. The engine's chatter goes nowhere.
        char* names[] = {const_cast<char*>("load_system_dawg"), const_cast<char*>("load_freq_dawg"),
                         const_cast<char*>("debug_file")};
        char* values[] = {const_cast<char*>("0"), const_cast<char*>("0"), const_cast<char*>("/dev/null")};
        if (TessBaseAPIInit4(engine.get(), dataFolder.empty() ? nullptr : dataFolder.c_str(),
                             languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, names, values,
                             std::size(names), false) != 0) {
            throw RecognitionFailure("Text recognition is not available: the language data for \"" +
                                     languages + "\" could not be loaded.");
        }
        TessBaseAPISetPageSegMode(engine.get(), tesseract::PSM_SPARSE_TEXT);
        return engine;
    }

    TessBaseAPI& forEnglish() {
        if (!english) {
            english = start("eng");
        }
        return *english;
    }

    TessBaseAPI& forEveryLanguage() {
        if (every != nullptr) {
            return *every;
        }
        TessBaseAPI& base = forEnglish();
        std::string languages = "eng";
        char** installed = TessBaseAPIGetAvailableLanguagesAsVector(&base);
        for (char** language = installed; language && *language; ++language) {
            // Orientation and script detection and equations are not languages to read text in.
            std::string_view name(*language);
            if (name != "eng" && name != "osd" && name != "equ") {
                languages += "+" + std::string(name);
            }
        }
        TessDeleteTextArray(installed);
        if (languages == "eng") {
            every = &base;
        } else {
            everyOwned = start(languages);
            every = everyOwned.get();
        }
        return *every;
    }
};

TesseractRecognizer::TesseractRecognizer(std::string dataFolder) : engines_(std::make_unique<Engines>()) {
    engines_->dataFolder = std::move(dataFolder);
}

TesseractRecognizer::~TesseractRecognizer() = default;

double TesseractRecognizer::workingScale(int width, int height, const RecognitionSettings& settings) {
    double scale = settings.scale > 0 && settings.scale < 1 ? settings.scale : 1.0;
    if (settings.level == RecognitionLevel::fast) {
        double longest = std::max(width, height) * scale;
        if (longest > fastFloor) {
            scale *= std::max(0.5, fastFloor / longest);
        }
    }
    return scale;
}

std::vector<TextObservation> TesseractRecognizer::recognize(const RasterImage& picture,
                                                            const RecognitionSettings& settings) {
    if (!picture.isValid()) {
        throw RecognitionFailure("The picture to read has no pixels.");
    }
    // The engine's OpenMP workers busy-wait for each other; on a loaded machine that costs far more
    // than it gains, and devices already read in parallel on their own threads.
    omp_set_max_active_levels(0);

    TessBaseAPI& engine = settings.detectLanguage ? engines_->forEveryLanguage() : engines_->forEnglish();
    ocrdetail::GrayPicture gray =
        ocrdetail::grayAt(picture, workingScale(picture.width, picture.height, settings));
    ocrdetail::normalisePolarity(gray);
    TessBaseAPISetImage(&engine, gray.pixels.data(), gray.width, gray.height, 1, gray.width);
    if (TessBaseAPIRecognize(&engine, nullptr) != 0) {
        TessBaseAPIClear(&engine);
        throw RecognitionFailure("Text recognition failed on this picture.");
    }

    std::vector<TextObservation> found = ocrdetail::observations(engine, gray);
    TessBaseAPIClear(&engine);
    return found;
}

} // namespace obrisk
