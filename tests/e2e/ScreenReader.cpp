// Reads the words on pictures of the virtual screen for the window roads, in a process of its own
// built without the sanitizers: under them the text recognizer's large, short-lived pictures cost
// the test more processor time than the app it drives. The recognizer is the app's own.
//
// Standard input, repeated until it ends: a line "<width> <height> <scale>", then width × height
// BGRA pixels; the picture is read enlarged `scale` times (1 to 4).
// Standard output, for each: a line with the number of runs found, then one line per run:
// "<x> <y> <width> <height> <read> <confidence> <text>" (fractions of the picture; read is 0 when the
// recognizer found a run it could not read, and the text is then empty).

#include "Platform/OCR/TextRecognizer.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

int main() {
    std::ios::sync_with_stdio(false);
    obrisk::TesseractRecognizer recognizer;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t scale = 0;
    std::vector<std::uint8_t> pixels;
    while (std::cin >> width >> height >> scale && std::cin.get() == '\n') {
        if (width == 0 || height == 0 || width > 8192 || height > 8192 || scale < 1 || scale > 4) {
            std::cerr << "screen reader: a picture of " << width << " × " << height << " at " << scale
                      << " times cannot be read\n";
            return 2;
        }
        pixels.resize(width * height * 4);
        if (!std::cin.read(reinterpret_cast<char*>(pixels.data()),
                           static_cast<std::streamsize>(pixels.size()))) {
            std::cerr << "screen reader: the picture ended early\n";
            return 2;
        }
        obrisk::RasterImage raster;
        raster.width = static_cast<int>(width * scale);
        raster.height = static_cast<int>(height * scale);
        raster.bytesPerRow = width * scale * 4;
        if (scale == 1) {
            raster.pixels = pixels;
        } else {
            raster.pixels.resize(raster.bytesPerRow * height * scale);
            for (std::size_t y = 0; y < height * scale; ++y) {
                const std::uint8_t* from = &pixels[(y / scale) * width * 4];
                std::uint8_t* to = &raster.pixels[y * raster.bytesPerRow];
                for (std::size_t x = 0; x < width * scale; ++x) {
                    std::copy_n(from + (x / scale) * 4, 4, to + x * 4);
                }
            }
        }
        std::vector<obrisk::TextObservation> found;
        try {
            found = recognizer.recognize(raster, {.level = obrisk::RecognitionLevel::accurate});
        } catch (const obrisk::RecognitionFailure& failure) {
            std::cerr << "screen reader: " << failure.what() << "\n";
            return 1;
        }
        std::cout << found.size() << "\n";
        for (const obrisk::TextObservation& run : found) {
            std::string text = run.top ? run.top->text : std::string();
            std::replace_if(
                text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
            char numbers[160];
            std::snprintf(numbers, sizeof numbers, "%.9g %.9g %.9g %.9g %d %.6g ", run.x, run.y, run.width,
                          run.height, run.top ? 1 : 0, run.top ? run.top->confidence : 0.0);
            std::cout << numbers << text << "\n";
        }
        std::cout.flush();
    }
    return 0;
}
