// The Studio card beside the live testbed phone on a real X server (Xvfb), over the testbed's Checkout
// page: its Access tab audits the page and its Design tab's magnifier picks a colour; it records a
// clip, takes a still and frames it at the store's sizes, and its clip editor trims and exports the
// clip. The card's own steps are in StudioCardOnScreen.h.

#include "BoundedWait.h"
#include "ControlPresses.h"
#include "MovieProbe.h"
#include "ProcessStatus.h"
#include "Runtime/JSONValue.h"
#include "StudioCardOnScreen.h"
#include "WindowAppOnXvfb.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <array>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The Studio card over the testbed's Checkout page, whose faults are known: a remove button that
// shows only a cross, a help button 30 points square and a note in grey on grey. The Access tab's
// audit lists them in the order of the tree and predicts the reading order; with the Design tab's
// magnifier on, a click on the Pay button picks its blue and the Design tab offers it as code.
TEST_F(WindowAppOnXvfb, TheStudioAuditsTheCheckoutPageAndTheLoupePicksItsBlue) {
    studioBesideThePhoneShowing("local.obrisk.testbed.Checkout");
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();
    const testing::AccessibilityTree& controls = screen.controls();

    // The phone's own lines place the Pay button in its picture: the kettle's line is 53 points above
    // the delivery line, whose middle is 107 points above the button's.
    std::optional<testing::ScreenPoint> kettle = screen.waitForWord("Kettle", scratch, 60s);
    ASSERT_TRUE(kettle) << "the Checkout page is not on the screen: " << screen.lastRead();
    std::optional<testing::ScreenPoint> delivery = screen.waitForWord("Delivery", scratch, 30s);
    ASSERT_TRUE(delivery) << screen.lastRead();
    const double scale = (delivery->y - kettle->y) / 53.0;
    ASSERT_GT(scale, 0.2) << "the delivery line is not under the kettle's";
    const testing::ScreenPoint pay{delivery->x, delivery->y + static_cast<int>(107 * scale)};

    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Access", "check box"), 30s, "Studio card's Access tab"));
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Audit this screen", "push button"), 30s,
                                     "Audit button"));
    // The findings are rows named by their rule (each picks its box over the phone), in the order
    // of the tree.
    auto finding = [&](const std::string& rule) {
        return controls.waitFor(testing::named(rule, "check box"), 90s);
    };
    std::optional<testing::Control> missing = finding("Missing label");
    ASSERT_TRUE(missing) << "the audit found no missing label:\n" << controls.lastRead();
    std::optional<testing::Control> small = finding("Small touch target");
    std::optional<testing::Control> low = finding("Low contrast");
    ASSERT_TRUE(small && low) << controls.lastRead();
    EXPECT_LT(missing->y, small->y) << "the findings follow the tree: the remove button comes first";
    EXPECT_LT(small->y, low->y) << "the help button comes before the grey note";
    EXPECT_TRUE(controls.waitFor(testing::showing("30 x 30 pt", "label"), 30s)) << controls.lastRead();
    screen.photograph(kept / "studio-access-tab.png");

    ASSERT_TRUE(testing::pressSteady(screen, testing::named("VoiceOver order", "check box"), 30s,
                                     "VoiceOver order switch"));
    ASSERT_TRUE(controls.waitFor(testing::showing("Reading order", "label"), 30s)) << controls.lastRead();
    std::optional<testing::Control> kettleStop =
        controls.waitFor(testing::showing("Blue Kettle", "label"), 30s);
    std::optional<testing::Control> deliveryStop =
        controls.waitFor(testing::showing("Delivery in", "label"), 30s);
    ASSERT_TRUE(kettleStop && deliveryStop) << controls.lastRead();
    EXPECT_LT(kettleStop->y, deliveryStop->y) << "the kettle's line is read before the delivery line";
    screen.photograph(kept / "studio-access-order.png");

    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Design", "check box"), 30s, "Studio card's Design tab"));
    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Magnifier", "check box"), 30s, "Magnifier switch"));
    ASSERT_TRUE(controls.waitFor(
        [](const testing::Control& control) { return control.name == "Magnifier" && control.is("checked"); },
        30s))
        << "the magnifier did not turn on:\n"
        << controls.lastRead();
    // The loupe shows once it has its first picture of the screen (a click before that picks nothing):
    // with the pointer on the Pay button, it shows the button's blue, magnified, above the pointer.
    screen.move(pay);
    EXPECT_TRUE(testing::eventually(
        [&] { return screen.pixelsInColumn(pay.x, pay.y - 150, pay.y - 20, 0x00, 0x7A, 0xFF) > 60; }, 30s))
        << "no loupe over the Pay button";
    // A click on the Pay button picks its colour; the colour's snippets show with their copy buttons,
    // and their code is copied rather than read off the screen.
    screen.click(pay);
    std::optional<testing::Control> copy =
        testing::waitForSteady(controls, testing::named("Copy Android", "push button"), 30s);
    ASSERT_TRUE(copy) << "no colour was picked:\n" << controls.lastRead();
    screen.photograph(kept / "studio-design-tab.png");
    if (screen.clipboardReadable()) {
        screen.click(copy->centre());
        std::string copied;
        EXPECT_TRUE(testing::eventually(
            [&] { return (copied = screen.clipboard()).find("007AFF") != std::string::npos; }, 20s))
            << "the Pay button's blue was not picked: " << copied;
    }
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// A clip of the phone recorded from the Studio card: stopping exports it framed into the Videos
// folder (HEVC, as ffprobe reads it) and shows the capture thumbnail; a screenshot is saved into
// the Pictures folder, and framed at every App Store size as a store set; the clip editor opens on the
// clip, whose trimmed export at a store size is H.264 at 30 fps.
TEST_F(WindowAppOnXvfb, TheStudioRecordsAClipTakesAStillAndOpensTheEditor) {
    std::optional<StudioOnCheckout> checkout = launchStudioOnCheckout();
    ASSERT_TRUE(checkout);
    auto& started = checkout->app;
    const testing::ScreenPoint delivery = checkout->delivery;
    const fs::path kept = keptFolder();
    const testing::AccessibilityTree& controls = screen.controls();
    // The Studio card's own buttons, not the phone's toolbar under the picture.
    const testing::StudioCardOnScreen studio{screen};

    std::optional<testing::Control> record = studio.button("Record", 30s);
    ASSERT_TRUE(record) << "no Record button in the Studio card:\n" << controls.lastRead();
    // The clip lasts from the click on Record to the one on Stop, the same button: the second click
    // comes once the capture folder exists, so the clip stays short however long a reading takes.
    screen.click(record->centre());
    const fs::path captures = home.root / "data" / "Obrisk" / "Captures";
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(captures) && !fs::is_empty(captures); }, 60s))
        << "the recording did not start";
    std::optional<testing::Control> stop = studio.button("Stop", 30s);
    ASSERT_TRUE(stop) << "Record did not become Stop:\n" << controls.lastRead();
    screen.click(delivery); // a touch for the clip
    screen.click(stop->centre());
    const fs::path movies = home.root / "Videos" / "Obrisk Devices";
    // The export is written in place: ffprobe reads it once it is finished.
    std::optional<fs::path> clip;
    MovieProbe probe;
    EXPECT_TRUE(testing::eventually(
        [&] {
            clip = studio.firstFile(movies, ".mov");
            return clip && (probe = MovieProbe::read(*clip)).frames > 0;
        },
        240s))
        << "no finished clip in " << movies;
    if (clip) {
        EXPECT_EQ(probe.codec, "hevc");
        EXPECT_GT(probe.duration, 0);
        EXPECT_GT(probe.height, probe.width) << "the phone stands upright in its frame";
    }
    screen.photograph(kept / "studio-thumbnail.png");

    std::optional<testing::Control> screenshot = studio.button("Screenshot", 30s);
    ASSERT_TRUE(screenshot) << "no Screenshot button in the Studio card:\n" << controls.lastRead();
    screen.click(screenshot->centre());
    const fs::path pictures = home.root / "Pictures" / "Obrisk Devices";
    std::optional<fs::path> still;
    EXPECT_TRUE(
        testing::eventually([&] { return (still = studio.firstFile(pictures, ".png")).has_value(); }, 120s))
        << "no still in " << pictures;
    if (still) {
        testing::eventually([&] { return testing::pngSize(*still).first > 0; }, 30s);
        auto [width, height] = testing::pngSize(*still);
        EXPECT_GT(height, width) << "the framed still stands upright";
    }
    screen.photograph(kept / "studio-still-thumbnail.png");

    // The App Store button under the still's preview frames that still at each of the store's eight
    // screenshot sizes, one after another, and the card says so once the last is saved.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> appStoreSizes{
        {1170, 2532}, {1206, 2622}, {1242, 2208}, {1284, 2778},
        {1290, 2796}, {1320, 2868}, {2048, 2732}, {2064, 2752}};
    std::optional<testing::Control> appStore = studio.button("App Store", 60s);
    ASSERT_TRUE(appStore) << "no store buttons under the still:\n" << controls.lastRead();
    // The card beside the phone with the framed still, its style rows and its store row, each in
    // its own place.
    screen.photograph(kept / "studio-capture-after-still.png");
    // A transparent backdrop: the store takes no transparency, so the set comes out on white.
    std::optional<testing::Control> transparent = controls.waitFor(testing::named("Transparent"), 30s);
    ASSERT_TRUE(transparent) << "no transparent backdrop swatch:\n" << controls.lastRead();
    screen.click(transparent->centre());
    appStore = studio.button("App Store", 60s);
    ASSERT_TRUE(appStore) << controls.lastRead();
    screen.photograph(kept / "studio-capture-transparent.png");
    screen.click(appStore->centre());
    EXPECT_TRUE(controls.waitFor(testing::named("Saved 8 App Store sizes.", "label"), 300s))
        << "the store set was not saved:\n"
        << controls.lastRead();
    EXPECT_EQ(studio.storeSet(pictures), appStoreSizes)
        << "the store set holds " << studio.storeSet(pictures).size() << " of its sizes";
    for (const fs::path& sized : studio.storeSetFiles(pictures)) {
        EXPECT_EQ(testing::StudioCardOnScreen::cornerOf(sized),
                  (std::array<std::uint8_t, 4>{255, 255, 255, 255}))
            << "a store picture with a transparent backdrop is white at its corner: " << sized;
    }

    std::optional<testing::Control> edit = studio.button("Edit last recording", 60s);
    ASSERT_TRUE(edit) << controls.lastRead();
    screen.click(edit->centre());
    // The clip editor is a window of its own; its controls are looked for there only.
    std::optional<testing::Control> trim = controls.waitForTree(studio.inEditor(testing::named("Trim")), 60s);
    ASSERT_TRUE(trim) << "no clip editor:\n" << controls.lastRead();
    screen.photograph(kept / "studio-clip-editor.png");

    // In the editor, the kept range loses about half its length to a drag of its right handle (the
    // yellow tabs at both ends of the trim bar), the App Store's iPhone preview size is chosen, and the
    // export is H.264 at 30 fps at that size, as long as the kept range.
    std::vector<testing::ScreenPoint> handles;
    EXPECT_TRUE(testing::eventually(
        [&] {
            handles.clear();
            for (const testing::ScreenPoint& bar : screen.colourBars(255, 204, 0, 40, scratch)) {
                if (trim->contains(bar)) {
                    handles.push_back(bar);
                }
            }
            return handles.size() >= 2;
        },
        30s))
        << "no trim handles on the trim bar";
    ASSERT_GE(handles.size(), 2u);
    const testing::ScreenPoint left = handles.front();
    const testing::ScreenPoint right = handles.back();
    screen.drag(right, {(left.x + right.x) / 2, right.y});
    // The line under the bar says how much of the clip is kept.
    double keptSeconds = 0;
    double wholeSeconds = 0;
    EXPECT_TRUE(controls.waitForTree(studio.inEditor([&](const testing::Control& control) {
        return std::sscanf(control.name.c_str(), "%lf s kept of %lf s", &keptSeconds, &wholeSeconds) == 2 &&
               keptSeconds < wholeSeconds * 0.8;
    }),
                                     30s))
        << "the drag did not trim:\n"
        << controls.lastRead();
    std::optional<testing::Control> sizeMenu =
        controls.waitForTree(studio.inEditor(testing::named("Store size")), 30s);
    ASSERT_TRUE(sizeMenu) << "no store size menu in the editor:\n" << controls.lastRead();
    screen.click(sizeMenu->centre());
    ASSERT_TRUE(testing::pressSteady(screen, testing::showing("iPhone preview", "menu item"), 30s,
                                     "store size menu's iPhone preview"));
    std::optional<testing::Control> exportButton =
        controls.waitForTree(studio.inEditor([](const testing::Control& control) {
            return control.name == "Export H.264 at 30 fps" && control.is("enabled");
        }),
                             30s);
    ASSERT_TRUE(exportButton) << "no export at the store size:\n" << controls.lastRead();
    screen.photograph(kept / "studio-clip-editor-trimmed.png");
    screen.click(exportButton->centre());
    std::optional<fs::path> exported;
    MovieProbe sized;
    EXPECT_TRUE(testing::eventually(
        [&] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(movies, error)) {
                if (entry.path().filename().string().find("iPhone preview 886x1920") != std::string::npos) {
                    exported = entry.path();
                }
            }
            // A movie's index is written last: ffprobe reads frames only once the export is finished.
            return exported && (sized = MovieProbe::read(*exported)).frames > 0;
        },
        240s))
        << "no export for the store size in " << movies;
    if (exported) {
        EXPECT_EQ(sized.codec, "h264");
        EXPECT_EQ(sized.frameRate, "30/1");
        EXPECT_EQ(std::make_pair(sized.width, sized.height), std::make_pair(886, 1920));
        // An export saves the project first: its trim is the range the drag kept.
        std::optional<JSONValue> project = testing::StudioCardOnScreen::savedProject(captures);
        ASSERT_TRUE(project) << "no saved project in " << captures;
        auto number = [&](const char* key) {
            const JSONValue* value = (*project)[key];
            return value && value->asDouble() ? *value->asDouble() : 0.0;
        };
        const double kept = number("trimEnd") - number("trimStart");
        EXPECT_GT(kept, 0.0);
        EXPECT_LT(kept, (number("end") - number("start")) * 0.8) << "the drag did not trim";
        EXPECT_NEAR(kept, keptSeconds, 0.01) << "the editor showed another kept length";
        EXPECT_NEAR(sized.duration, kept, 0.1) << "the export is not as long as the kept range";
    }
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// The entries of `folder` now.
std::set<fs::path> entriesOf(const fs::path& folder) {
    std::set<fs::path> entries;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        entries.insert(it->path());
    }
    return entries;
}

// The one entry of `folder` that is not among `known`; none while there is none.
std::optional<fs::path> newEntry(const fs::path& folder, const std::set<fs::path>& known) {
    for (const fs::path& entry : entriesOf(folder)) {
        if (!known.contains(entry)) {
            return entry;
        }
    }
    return std::nullopt;
}

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double megabytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Three clips recorded from the Studio card, each of a tap on the phone and then two seconds of a
// screen that stays as it is: every clip, raw and exported, lasts from Record to Stop, still end
// included. The app's memory, read from /proc after each clip is saved and exported and after its
// editor has been open and closed, comes back to about what it was before the first clip instead of
// growing with every one.
TEST_F(WindowAppOnXvfb, StudioClipsLastUntilStopAndLeaveTheAppAsLargeAsBefore) {
    std::optional<StudioOnCheckout> checkout = launchStudioOnCheckout();
    ASSERT_TRUE(checkout);
    const testing::StudioCardOnScreen studio{screen};
    const testing::AccessibilityTree& controls = screen.controls();
    const fs::path captures = home.root / "data" / "Obrisk" / "Captures";
    const fs::path movies = home.root / "Videos" / "Obrisk Devices";
    const pid_t app = checkout->app->pid();
    auto resident = [&] { return testing::statusBytes(app, "VmRSS:"); };

    ASSERT_TRUE(studio.button("Record", 30s)) << "no Record button in the Studio card:\n"
                                              << controls.lastRead();
    const std::uint64_t before = resident();
    std::vector<std::uint64_t> afterClips;
    std::optional<std::uint64_t> editorClosed;
    for (int clip = 1; clip <= 3; ++clip) {
        SCOPED_TRACE("clip " + std::to_string(clip));
        const std::set<fs::path> knownCaptures = entriesOf(captures);
        const std::set<fs::path> knownMovies = entriesOf(movies);
        std::optional<testing::Control> record = studio.button("Record", 60s);
        ASSERT_TRUE(record) << controls.lastRead();
        const auto recordClicked = std::chrono::steady_clock::now();
        screen.click(record->centre());
        std::optional<fs::path> folder;
        ASSERT_TRUE(testing::eventually(
            [&] { return (folder = newEntry(captures, knownCaptures)).has_value(); }, 60s))
            << "the recording did not start";
        // The capture folder is made before the clip's first picture is stamped.
        const auto recordingSeen = std::chrono::steady_clock::now();
        std::optional<testing::Control> stop = studio.button("Stop", 30s);
        ASSERT_TRUE(stop) << "Record did not become Stop:\n" << controls.lastRead();
        screen.click(checkout->delivery);
        // The person then holds still: the screen shows the same picture for two seconds, which
        // belong to the clip as much as the tap.
        std::this_thread::sleep_for(2s);
        const auto stopClicked = std::chrono::steady_clock::now();
        screen.click(stop->centre());
        // "Saving" turns back into "Record" once the clip is saved and exported.
        ASSERT_TRUE(studio.button("Record", 240s)) << "the clip was not saved:\n" << controls.lastRead();
        const auto recordBack = std::chrono::steady_clock::now();
        afterClips.push_back(resident());
        if (clip == 1) {
            screen.photograph(keptFolder() / "studio-clip-thumbnail.png");
        }

        const double raw = MovieProbe::read(*folder / "raw.mov").duration;
        EXPECT_GE(raw, secondsBetween(recordingSeen, stopClicked) - 0.05)
            << "the clip ends before the Stop (" << secondsBetween(recordingSeen, stopClicked)
            << " s after the recording began)";
        EXPECT_LE(raw, secondsBetween(recordClicked, recordBack) + 0.05);
        std::optional<fs::path> exported = newEntry(movies, knownMovies);
        ASSERT_TRUE(exported) << "no finished clip in " << movies;
        EXPECT_NEAR(MovieProbe::read(*exported).duration, raw, 0.05) << "the export keeps the whole clip";
        std::printf("[ figure   ] clip %d: Record to Stop %.2f s, raw.mov %.2f s\n", clip,
                    secondsBetween(recordClicked, stopClicked), raw);

        if (clip == 1) {
            // The editor on the clip, open and then closed with its window's close button.
            std::optional<testing::Control> edit = studio.button("Edit last recording", 60s);
            ASSERT_TRUE(edit) << controls.lastRead();
            screen.click(edit->centre());
            ASSERT_TRUE(controls.waitForTree(studio.inEditor(testing::named("Trim")), 60s))
                << "no clip editor:\n"
                << controls.lastRead();
            screen.photograph(keptFolder() / "studio-clip-editor-open.png");
            std::printf("[ figure   ] editor open: %.1f MiB\n", megabytes(resident()));
            ASSERT_TRUE(screen.closeWindow(phone.name)) << "no editor window titled " << phone.name;
            ASSERT_TRUE(controls.waitForTree(
                [&](const testing::ControlTree& tree) -> std::optional<testing::Control> {
                    if (studio.inEditor(testing::named("Trim"))(tree)) {
                        return std::nullopt;
                    }
                    return testing::Control{};
                },
                60s))
                << "the editor did not close:\n"
                << controls.lastRead();
            // The window goes once its close is handled; the app's window answers after that.
            ASSERT_TRUE(studio.button("Record", 30s));
            editorClosed = resident();
        }
    }

    std::printf(
        "[ figure   ] before the first clip: %.1f MiB; after clip 1: %.1f MiB; editor closed: %.1f MiB; "
        "after clip 2: %.1f MiB; after clip 3: %.1f MiB\n",
        megabytes(before), megabytes(afterClips[0]), megabytes(editorClosed.value_or(0)),
        megabytes(afterClips[1]), megabytes(afterClips[2]));
    // What stays is the codecs' first use, the last clip's poster and the heaps' own tops: well under
    // what one clip's frames and encoders take while they run (hundreds of megabytes).
    constexpr std::uint64_t settles = 128ull << 20;
    for (std::uint64_t after : afterClips) {
        EXPECT_LT(after, before + settles) << "a clip left " << megabytes(after - before) << " MiB behind";
    }
    ASSERT_TRUE(editorClosed);
    EXPECT_LT(*editorClosed, before + settles) << "the closed editor left its clip's frames behind";
    EXPECT_LT(afterClips[2], afterClips[0] + (64ull << 20)) << "every clip adds to the app";
    EXPECT_EQ(quitWith(*checkout->app, SIGINT), 0) << log;
}

} // namespace
} // namespace obrisk
