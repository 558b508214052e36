#pragma once

// A virtual X display for the window app, seen and used as a person would: the app's controls are
// found through its accessibility tree (AT-SPI, through a session bus of the display's own), the screen is
// photographed (ffmpeg's x11grab), the words of the phone's picture read by the text recognizer the app
// itself uses (in the screen reader beside the test), and the pointer and keys driven through xdotool.
//
//   XvfbScreen screen;                                   // skip the test when !screen.usable()
//   environment.insert(environment.end(), screen.appEnvironment().begin(), screen.appEnvironment().end());
//   auto live = screen.controls().waitFor(testing::named("Live"), 60s);
//   screen.click(live->centre());
//   auto notes = screen.waitForWord("Notes", scratch, 60s);   // a word of the phone's own picture
//   screen.keys("ctrl+shift+b");

#include "AccessibilityTree.h"
#include "AgentHome.h"
#include "ChildOutput.h"
#include "OnPath.h"
#include "Platform/Image/ImageDecoder.h"
#include "Platform/OCR/TextRecognizer.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace obrisk::testing {

class XvfbScreen {
public:
    static constexpr int width = 1600;
    static constexpr int height = 1000;

    XvfbScreen() {
        xvfb_ = onPath("Xvfb");
        ffmpeg_ = onPath("ffmpeg");
        xdotool_ = onPath("xdotool");
        dbus_ = std::filesystem::exists("/usr/libexec/at-spi-bus-launcher") ? onPath("dbus-daemon")
                                                                            : std::string();
        if (!usable()) {
            return;
        }
        // The server listens only on its abstract socket, which belongs to the network namespace it runs
        // in. Its socket file would lie in the /tmp every namespace shares: a server picks the lowest
        // number whose sockets it can make, so one in a test's own network (the emulator's roads) takes
        // the same number as one outside, each replacing the other's file, and the first to end removes
        // the file the other still serves; that server then stalls remaking it and the clients of the
        // road waiting on it find no display. Every client here (xcb, through Qt, ffmpeg, xdotool and
        // the accessibility bus) tries the abstract socket first.
        server_ = std::make_unique<SpawnedChild>(
            xvfb_,
            std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten", "tcp", "-nolisten", "unix"},
            SpawnedChild::Options{.output = true, .error = true});
        std::string number;
        if (!readUntil(server_->output(), number, "\n", std::chrono::seconds(30))) {
            ADD_FAILURE() << "Xvfb did not start";
            return;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
        environment_ = {"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};
        // The display's own session bus, which offers only the accessibility bus (whose launcher it
        // starts at once, so that the app finds it when it starts): the app joins that bus, and the
        // accessibility reader asks it. Nothing else is started on it (no keyring for the app's secrets,
        // which the roads were not written with). Its sockets are kept in a folder of this screen's own.
        char folder[] = "/tmp/obrisk-screen-XXXXXX";
        if (!::mkdtemp(folder)) {
            ADD_FAILURE() << "no folder for the screen's session bus";
            return;
        }
        runtime_ = folder;
        std::filesystem::create_directories(runtime_ + "/services");
        std::ofstream(runtime_ + "/services/org.a11y.Bus.service")
            << "[D-BUS Service]\nName=org.a11y.Bus\nExec=/usr/libexec/at-spi-bus-launcher\n";
        std::ofstream(runtime_ + "/session.conf")
            << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN")"
            << R"( "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">)"
            << "<busconfig><type>session</type><listen>unix:dir=" << runtime_
            << "</listen><auth>EXTERNAL</auth>"
            << "<servicedir>" << runtime_ << "/services</servicedir><policy context=\"default\">"
            << R"(<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>)"
            << "</policy></busconfig>\n";
        bus_ = std::make_unique<SpawnedChild>(
            dbus_,
            std::vector<std::string>{"--config-file=" + runtime_ + "/session.conf", "--nofork", "--nopidfile",
                                     "--print-address=1"},
            SpawnedChild::Options{
                .environment = std::vector<std::string>{"DISPLAY=" + display_, "PATH=/usr/bin:/bin",
                                                        "XDG_RUNTIME_DIR=" + runtime_, "HOME=" + runtime_},
                .output = true,
                .errorFile = runtime_ + "/bus.log"});
        std::string address;
        if (!readUntil(bus_->output(), address, "\n", std::chrono::seconds(30))) {
            ADD_FAILURE() << "the screen's session bus did not start";
            return;
        }
        busAddress_ = address.substr(0, address.find('\n'));
        tree_ = std::make_unique<AccessibilityTree>(busAddress_);
        // The reader's first reading starts the accessibility bus.
        tree_->read();
    }
    ~XvfbScreen() {
        tree_.reset();
        if (bus_) {
            bus_->signal(SIGTERM);
            bus_->wait();
        }
        if (server_) {
            server_->signal(SIGTERM);
            server_->wait();
        }
        if (!runtime_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(runtime_, ignored);
        }
    }
    XvfbScreen(const XvfbScreen&) = delete;
    XvfbScreen& operator=(const XvfbScreen&) = delete;

    // Xvfb, ffmpeg, xdotool, the session bus and the accessibility bus's launcher are all there.
    bool usable() const { return !xvfb_.empty() && !ffmpeg_.empty() && !xdotool_.empty() && !dbus_.empty(); }
    const std::string& display() const { return display_; }
    // What the window app's environment needs to show on this screen with its accessibility tree on.
    std::vector<std::string> appEnvironment() const {
        return {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_QPA_PLATFORM=xcb"};
    }
    // The app's controls as its accessibility tree shows them.
    const AccessibilityTree& controls() const { return *tree_; }
    // Clicks the middle of the first control that passes `test` within `limit`; false (with a failure
    // naming what showed) when none does.
    bool press(const std::function<bool(const Control&)>& test, std::chrono::milliseconds limit,
               const std::string& what, int button = 1) const {
        std::optional<Control> found = tree_->waitFor(test, limit);
        if (!found) {
            ADD_FAILURE() << "no " << what << " on the screen:\n" << tree_->lastRead();
            return false;
        }
        click(found->centre(), button);
        return true;
    }

    // The screen's pixels now, as ffmpeg hands them over raw: a test waiting for a word reads the
    // screen several times a second, and a PNG written and read back each time cost more processor
    // time than the reading itself on a machine that the app under test needs. `scratch` is kept for
    // callers that name where a photograph may go; nothing is written there.
    std::optional<BGRAImage> grab(const std::filesystem::path& /*scratch*/) const {
        ChildResult grabbed =
            runChild(ffmpeg_, {"-hide_banner", "-loglevel", "error", "-f", "x11grab", "-video_size",
                               std::to_string(width) + "x" + std::to_string(height), "-i", display_,
                               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
        const std::size_t expected = static_cast<std::size_t>(width) * height * 4;
        if (grabbed.status != 0 || grabbed.out.size() != expected) {
            ADD_FAILURE() << "the screen could not be read (" << grabbed.out.size()
                          << " bytes): " << grabbed.err;
            return std::nullopt;
        }
        BGRAImage picture;
        picture.width = width;
        picture.height = height;
        picture.pixels.assign(grabbed.out.begin(), grabbed.out.end());
        return picture;
    }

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
        std::optional<BGRAImage> picture = grab(scratch);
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
    // is not clicked where it was a moment ago. With `awayFrom`, a reading within a few pixels of that
    // place does not count: the word must have moved there (a picture still drawn as it was before a turn).
    std::optional<ScreenPoint> waitForSteadyWord(const std::string& word,
                                                 const std::filesystem::path& scratch,
                                                 std::chrono::seconds limit,
                                                 std::optional<ScreenPoint> awayFrom = std::nullopt) const {
        std::optional<ScreenPoint> before;
        bool lookedAgain = false;
        for (auto end = std::chrono::steady_clock::now() + limit;;) {
            const auto taken = std::chrono::steady_clock::now();
            std::optional<ScreenPoint> at = findWord(word, scratch);
            if (at && awayFrom && std::abs(at->x - awayFrom->x) <= 8 && std::abs(at->y - awayFrom->y) <= 8) {
                at.reset();
            }
            if (at && before && std::abs(at->x - before->x) <= 2 && std::abs(at->y - before->y) <= 2) {
                return at;
            }
            before = at;
            if (taken > end) {
                // A word first seen in the reading after the limit gets one more look to show it stands
                // still: on a loaded machine a few readings can fill the whole limit.
                if (!at || lookedAgain) {
                    return std::nullopt;
                }
                lookedAgain = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }

    // The middles of the upright bars of one colour (each channel within 24) at least `tall` pixels
    // high on the screen now, left to right: controls drawn without words, such as a trim bar's
    // handles. Side-by-side columns of such runs make one bar.
    std::vector<ScreenPoint> colourBars(std::uint8_t red, std::uint8_t green, std::uint8_t blue, int tall,
                                        const std::filesystem::path& scratch) const {
        std::optional<BGRAImage> picture = grab(scratch);
        std::vector<ScreenPoint> bars;
        if (!picture) {
            return bars;
        }
        auto near = [](std::uint8_t a, std::uint8_t b) { return std::abs(int(a) - int(b)) <= 24; };
        int first = -1;
        int top = 0;
        int bottom = 0;
        for (std::size_t x = 0; x <= picture->width; ++x) {
            // The longest run of the colour in this column, and where it lies.
            int best = 0;
            int bestEnd = 0;
            for (std::size_t y = 0, run = 0; x < picture->width && y < picture->height; ++y) {
                const std::uint8_t* pixel = &picture->pixels[(y * picture->width + x) * 4];
                run = near(pixel[2], red) && near(pixel[1], green) && near(pixel[0], blue) ? run + 1 : 0;
                if (static_cast<int>(run) > best) {
                    best = static_cast<int>(run);
                    bestEnd = static_cast<int>(y);
                }
            }
            if (best >= tall) {
                if (first < 0) {
                    first = static_cast<int>(x);
                    top = bestEnd - best + 1;
                    bottom = bestEnd;
                }
            } else if (first >= 0) {
                bars.push_back({(first + static_cast<int>(x) - 1) / 2, (top + bottom) / 2});
                first = -1;
            }
        }
        return bars;
    }

    // How many pixels of one colour (each channel within 24) the screen shows now in column `x` from
    // row `top` to row `bottom`: what an overlay drawn without controls shows (a loupe's picture).
    std::size_t pixelsInColumn(int x, int top, int bottom, std::uint8_t red, std::uint8_t green,
                               std::uint8_t blue) const {
        std::optional<BGRAImage> picture = grab({});
        std::size_t found = 0;
        auto near = [](std::uint8_t a, std::uint8_t b) { return std::abs(int(a) - int(b)) <= 24; };
        for (int y = std::max(top, 0); picture && x >= 0 && static_cast<std::size_t>(x) < picture->width &&
                                       y <= bottom && static_cast<std::size_t>(y) < picture->height;
             ++y) {
            const std::uint8_t* pixel =
                &picture
                     ->pixels[(static_cast<std::size_t>(y) * picture->width + static_cast<std::size_t>(x)) *
                              4];
            found += near(pixel[2], red) && near(pixel[1], green) && near(pixel[0], blue) ? 1 : 0;
        }
        return found;
    }

    // Every run of text the last reading found, for a failure's message.
    const std::string& lastRead() const { return lastRead_; }

    // Button 1 is the left one, 3 the right.
    void click(ScreenPoint at, int button = 1) const {
        xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", std::to_string(button)});
    }
    // The left button pressed at `from`, moved to `to` in a few steps (each a motion event the window
    // sees while the button is down) and let go there.
    void drag(ScreenPoint from, ScreenPoint to) const {
        xdotool({"mousemove", std::to_string(from.x), std::to_string(from.y), "mousedown", "1"});
        constexpr int steps = 6;
        for (int step = 1; step <= steps; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            move({from.x + (to.x - from.x) * step / steps, from.y + (to.y - from.y) * step / steps});
        }
        xdotool({"mouseup", "1"});
    }
    // The pointer goes to `at` without clicking (off a button, so its tooltip covers nothing).
    void move(ScreenPoint at) const { xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)}); }
    // A chord as xdotool names it ("Escape", "ctrl+alt+2").
    void keys(const std::string& chord) const { xdotool({"key", chord}); }
    // Text typed key by key into whatever has the keyboard.
    void type(const std::string& text) const { xdotool({"type", "--delay", "20", text}); }
    // The close button of the top-level window titled `title`, as a window manager hands it on: its
    // owner is asked to close the window. False when no such window is there.
    bool closeWindow(const std::string& title) const {
        return runChild(OBRISK_WINDOW_CLOSER, {title}, {}, &environment_).status == 0;
    }
    // What the X server says of the top-level windows now: the title of the one with the keyboard
    // (empty when none has it), and the titles of those shown from the bottom of the stack to its top.
    struct WindowStack {
        std::string focus;
        std::vector<std::string> bottomToTop;
    };
    WindowStack windowStack() const {
        ChildResult told = runChild(OBRISK_WINDOW_STACK, {}, {}, &environment_);
        EXPECT_EQ(told.status, 0) << told.err;
        WindowStack stack;
        std::istringstream lines(told.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("focus: ")) {
                stack.focus = line == "focus: none" ? std::string() : line.substr(7);
            } else if (line.starts_with("window: ")) {
                stack.bottomToTop.push_back(line.substr(8));
            }
        }
        return stack;
    }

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
        const std::vector<TextObservation>& found = recognized(picture, top, count, scale);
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
    // What the recognizer reads in the picture's rows [top, top + count) at `scale`. Rows it has read
    // before, pixel for pixel, are not read again: a test waiting for a word polls a screen that mostly
    // stands still, and each reading of it in bands costs seconds of processor time that the app under
    // test, on a busy machine, needs more. The reading itself is the screen reader's, a process beside
    // the test built without the sanitizers (ScreenReader.cpp).
    const std::vector<TextObservation>& recognized(const BGRAImage& picture, std::size_t top,
                                                   std::size_t count, std::size_t scale) const {
        const std::size_t row = picture.width * 4;
        const std::string_view rows(reinterpret_cast<const char*>(picture.pixels.data() + top * row),
                                    count * row);
        const ReadingKey key{std::hash<std::string_view>{}(rows), picture.width, count, scale};
        if (auto known = readings_.find(key); known != readings_.end()) {
            return known->second;
        }
        if (readings_.size() > 4096) {
            readings_.clear();
        }
        return readings_[key] = readThroughReader(rows, picture.width, count, scale);
    }
    std::vector<TextObservation> readThroughReader(std::string_view rows, std::size_t columns,
                                                   std::size_t count, std::size_t scale) const {
        if (!reader_) {
            // A reader that ended answers a write with an error, not with the end of the test.
            std::signal(SIGPIPE, SIG_IGN);
            reader_ = std::make_unique<SpawnedChild>(OBRISK_SCREEN_READER, std::vector<std::string>{},
                                                     SpawnedChild::Options{.input = true, .output = true});
            readerSeen_.clear();
        }
        const std::string header =
            std::to_string(columns) + " " + std::to_string(count) + " " + std::to_string(scale) + "\n";
        if (!writeAll(reader_->input(), header) || !writeAll(reader_->input(), rows)) {
            ADD_FAILURE() << "the screen reader took no picture";
            reader_.reset();
            return {};
        }
        std::string line;
        if (!readLine(line)) {
            reader_.reset();
            return {};
        }
        std::vector<TextObservation> found(std::stoul(line));
        for (TextObservation& run : found) {
            if (!readLine(line)) {
                reader_.reset();
                return {};
            }
            std::istringstream fields(line);
            int read = 0;
            double confidence = 0;
            fields >> run.x >> run.y >> run.width >> run.height >> read >> confidence;
            if (read != 0) {
                std::string text;
                std::getline(fields >> std::ws, text);
                run.top = TextCandidate{.text = text, .confidence = confidence};
            }
        }
        return found;
    }
    static bool writeAll(int descriptor, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }
    // One line of the reader's answer; a reading of a whole screen under a loaded machine can take a
    // minute.
    bool readLine(std::string& line) const {
        if (!readUntil(reader_->output(), readerSeen_, "\n", std::chrono::seconds(180))) {
            ADD_FAILURE() << "the screen reader did not answer: " << readerSeen_;
            return false;
        }
        const std::size_t end = readerSeen_.find('\n');
        line = readerSeen_.substr(0, end);
        readerSeen_.erase(0, end + 1);
        return true;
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
    std::string dbus_;
    std::unique_ptr<SpawnedChild> server_;
    std::string runtime_;
    std::unique_ptr<SpawnedChild> bus_;
    std::string busAddress_;
    std::unique_ptr<AccessibilityTree> tree_;
    std::string display_;
    std::vector<std::string> environment_;
    mutable std::unique_ptr<SpawnedChild> reader_;
    mutable std::string readerSeen_;
    // Rows by the hash of their pixels, their size and the scale they were read at.
    using ReadingKey = std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>;
    mutable std::map<ReadingKey, std::vector<TextObservation>> readings_;
    mutable std::string lastRead_;
};

} // namespace obrisk::testing
