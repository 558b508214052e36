#pragma once

// A virtual X display for the window app, seen and used as a person would: the screen is
// photographed (ffmpeg's x11grab), the words on it read by the text recognizer the app itself uses,
// and the pointer and keys driven through xdotool.
//
//   XvfbScreen screen;                                   // skip the test when !screen.usable()
//   environment.push_back("DISPLAY=" + screen.display());
//   auto live = screen.waitForWord("Live", 60s);         // centre of the word, in screen pixels
//   screen.click(*live);
//   screen.keys("ctrl+shift+b");

#include "AgentHome.h"
#include "ChildOutput.h"
#include "OnPath.h"
#include "Platform/Image/ImageDecoder.h"
#include "Platform/OCR/TextRecognizer.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace obrisk::testing {

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

class XvfbScreen {
public:
    static constexpr int width = 1600;
    static constexpr int height = 1000;

    XvfbScreen() {
        xvfb_ = onPath("Xvfb");
        ffmpeg_ = onPath("ffmpeg");
        xdotool_ = onPath("xdotool");
        if (!usable()) {
            return;
        }
        server_ = std::make_unique<SpawnedChild>(
            xvfb_,
            std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten", "tcp"},
            SpawnedChild::Options{.output = true, .error = true});
        std::string number;
        if (!readUntil(server_->output(), number, "\n", std::chrono::seconds(30))) {
            ADD_FAILURE() << "Xvfb did not start";
            return;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
        environment_ = {"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};
    }
    ~XvfbScreen() {
        if (server_) {
            server_->signal(SIGTERM);
            server_->wait();
        }
    }
    XvfbScreen(const XvfbScreen&) = delete;
    XvfbScreen& operator=(const XvfbScreen&) = delete;

    // Xvfb, ffmpeg and xdotool are all there.
    bool usable() const { return !xvfb_.empty() && !ffmpeg_.empty() && !xdotool_.empty(); }
    const std::string& display() const { return display_; }

    // A photograph of the whole screen, as PNG at `file`.
    void photograph(const std::filesystem::path& file) const {
        ChildResult grabbed =
            runChild(ffmpeg_, {"-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                               std::to_string(width) + "x" + std::to_string(height), "-i", display_,
                               "-frames:v", "1", file.string()});
        ASSERT_EQ(grabbed.status, 0) << grabbed.err;
    }

    // Where `word` stands on the screen now (the centre of the first run that holds it, letters
    // compared without case), read from a fresh photograph: as it is, and when the word is not found,
    // twice as large (menu words just under the window's edge are read only so), and then in
    // overlapping bands a few rows of text high (on a whole screen the recognizer sometimes joins a small
    // word to a row of symbols beside it and reads neither, as with the status pill beside the pane rail).
    // `whole`: only a run that is exactly the word ("Allow", not the "Allow" of "Don't Allow").
    // `left`: only a word whose centre lies right of this column (a pane's copy of a word the phone
    // shows too).
    std::optional<ScreenPoint> findWord(const std::string& word, const std::filesystem::path& scratch,
                                        bool whole = false, int left = 0) const {
        photograph(scratch);
        std::ifstream file(scratch, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::optional<BGRAImage> picture = ImageDecoder::decode(bytes);
        if (!picture) {
            return std::nullopt;
        }
        lastRead_.clear();
        const std::size_t rows = picture->height;
        if (auto at = readPart(*picture, word, whole, 0, rows, 1, left)) {
            return at;
        }
        // Small grey text (a status pill) can escape a whole-screen reading; in overlapping bands,
        // and then in bands at twice the size, it is read on its own.
        constexpr std::size_t band = 100;
        for (std::size_t scale : {1, 2}) {
            for (std::size_t top = 0; top + band / 2 < rows; top += band / 2) {
                if (auto at = readPart(*picture, word, whole, top, std::min(band, rows - top), scale, left)) {
                    return at;
                }
            }
        }
        return std::nullopt;
    }

    // Reads the screen until `word` shows, up to `limit`. The last reading is always of a photograph
    // taken after the limit: on a loaded machine one reading can outlast the whole limit, and a
    // photograph from its start would miss what the window showed meanwhile.
    std::optional<ScreenPoint> waitForWord(const std::string& word, const std::filesystem::path& scratch,
                                           std::chrono::seconds limit, bool whole = false,
                                           int left = 0) const {
        for (auto end = std::chrono::steady_clock::now() + limit;;) {
            const auto taken = std::chrono::steady_clock::now();
            if (auto at = findWord(word, scratch, whole, left)) {
                return at;
            }
            if (taken > end) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }

    // Reads the screen until `word` shows at one place in two readings in a row, up to `limit` (the
    // last reading, as above, of a photograph taken after it): a word on something still sliding in
    // is not clicked where it was a moment ago.
    std::optional<ScreenPoint> waitForSteadyWord(const std::string& word,
                                                 const std::filesystem::path& scratch,
                                                 std::chrono::seconds limit) const {
        std::optional<ScreenPoint> before;
        for (auto end = std::chrono::steady_clock::now() + limit;;) {
            const auto taken = std::chrono::steady_clock::now();
            std::optional<ScreenPoint> at = findWord(word, scratch);
            if (at && before && std::abs(at->x - before->x) <= 2 && std::abs(at->y - before->y) <= 2) {
                return at;
            }
            before = at;
            if (taken > end) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }

    // Every run of text the last reading found, for a failure's message.
    const std::string& lastRead() const { return lastRead_; }

    // Button 1 is the left one, 3 the right.
    void click(ScreenPoint at, int button = 1) const {
        xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", std::to_string(button)});
    }
    // The pointer goes to `at` without clicking (off a button, so its tooltip covers nothing).
    void move(ScreenPoint at) const { xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)}); }
    // A chord as xdotool names it ("Escape", "ctrl+super+2").
    void keys(const std::string& chord) const { xdotool({"key", chord}); }
    // Text typed key by key into whatever has the keyboard.
    void type(const std::string& text) const { xdotool({"type", "--delay", "20", text}); }

    // Whether the clipboard can be read (xclip is there).
    bool clipboardReadable() const { return !onPath("xclip").empty(); }
    // The text on the clipboard now, as a paste would give it; empty when nothing holds it.
    std::string clipboard() const {
        ChildResult pasted = runChild(onPath("xclip"), {"-o", "-selection", "clipboard"}, {}, &environment_,
                                      std::chrono::seconds(10));
        return pasted.status == 0 ? pasted.out : std::string();
    }

private:
    // Reads the picture's rows [top, top + count) at `scale`, adding what it reads to lastRead_.
    std::optional<ScreenPoint> readPart(const BGRAImage& picture, const std::string& word, bool whole,
                                        std::size_t top, std::size_t count, std::size_t scale,
                                        int left = 0) const {
        RasterImage raster;
        raster.width = static_cast<int>(picture.width * scale);
        raster.height = static_cast<int>(count * scale);
        raster.bytesPerRow = picture.width * scale * 4;
        raster.pixels.resize(raster.bytesPerRow * static_cast<std::size_t>(raster.height));
        for (std::size_t y = 0; y < static_cast<std::size_t>(raster.height); ++y) {
            const std::uint8_t* from = &picture.pixels[(top + y / scale) * picture.width * 4];
            std::uint8_t* to = &raster.pixels[y * raster.bytesPerRow];
            for (std::size_t x = 0; x < static_cast<std::size_t>(raster.width); ++x) {
                std::copy_n(from + (x / scale) * 4, 4, to + x * 4);
            }
        }
        std::vector<TextObservation> found =
            recognizer_.recognize(raster, {.level = RecognitionLevel::accurate});
        for (const TextObservation& run : found) {
            if (!run.top) {
                continue;
            }
            lastRead_ += (lastRead_.empty() ? "" : " | ") + run.top->text;
            const bool matches = whole ? folded(run.top->text) == folded(word)
                                       : folded(run.top->text).find(folded(word)) != std::string::npos;
            if (matches) {
                // The run's centre, or for a run of several words the middle of this one.
                const std::size_t at = folded(run.top->text).find(folded(word));
                const double middle = (static_cast<double>(at) + word.size() / 2.0) /
                                      static_cast<double>(std::max<std::size_t>(run.top->text.size(), 1));
                ScreenPoint centre{
                    static_cast<int>((run.x + run.width * middle) * static_cast<double>(picture.width)),
                    static_cast<int>(static_cast<double>(top) +
                                     (run.y + run.height / 2) * static_cast<double>(count))};
                if (centre.x > left) {
                    return centre;
                }
            }
        }
        return std::nullopt;
    }
    static std::string folded(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    }
    void xdotool(std::vector<std::string> arguments) const {
        ChildResult done = runChild(xdotool_, arguments, {}, &environment_);
        ASSERT_EQ(done.status, 0) << done.err;
    }

    std::string xvfb_;
    std::string ffmpeg_;
    std::string xdotool_;
    std::unique_ptr<SpawnedChild> server_;
    std::string display_;
    std::vector<std::string> environment_;
    mutable TesseractRecognizer recognizer_;
    mutable std::string lastRead_;
};

} // namespace obrisk::testing
