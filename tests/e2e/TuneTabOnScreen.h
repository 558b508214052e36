#pragma once

// The Performance card's Tune tab as a person works it beside the phone, found through the app's
// accessibility tree: the card's column is scrolled with the wheel until what a step needs stands
// whole and still in view, its buttons are pressed there, an inline question is answered beside its
// Cancel, and the folder dialog takes a folder. The storage steps read the phone's data folder, given
// at the start.
//
//   testing::TuneTabOnScreen tune{screen, phone.data()};
//   ASSERT_NO_FATAL_FAILURE(tune.pressButtonInCard("Scan storage"));
//   EXPECT_TRUE(tune.scrolledTo(testing::showing("Allocated storage", "label"), "storage report"));
//   ASSERT_NO_FATAL_FAILURE(tune.answerBesideCancel("Move to Recovery", picture));

#include "BoundedWait.h"
#include "ControlPresses.h"
#include "FieldsOnScreen.h"
#include "Platform/Simulator/TestbedDeviceSet.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace obrisk::testing {

struct TuneTabOnScreen {
    using Look = std::function<std::optional<testing::Control>(const testing::ControlTree&)>;

    const XvfbScreen& screen;
    // The phone's data folder; its recovery sets stand beside it.
    std::filesystem::path data;

    const AccessibilityTree& controls() const { return screen.controls(); }

    // The Tune tab's Shut down button, which ends the state row once that row reads Running, standing
    // still.
    std::optional<testing::Control> shutDownButton() {
        using namespace std::chrono_literals;
        std::optional<testing::Control> button = testing::waitForSteadyLook(
            controls(),
            [](const testing::ControlTree& reading) -> std::optional<testing::Control> {
                const int running = reading.indexOf(testing::named("Running", "label"));
                if (running < 0) {
                    return std::nullopt;
                }
                return reading.find(testing::named("Shut down", "push button"),
                                    reading.controls[static_cast<std::size_t>(running)].parent);
            },
            90s);
        EXPECT_TRUE(button) << "no Shut down beside Running in the Tune tab:\n" << controls().lastRead();
        return button;
    }

    // The Performance card's column in `reading`: the scroll area that holds the Tune tab's device menu
    // (its index; -1 while none shows).
    static int columnIn(const testing::ControlTree& reading) {
        const int picker = reading.indexOf(testing::named("Device to tune", "push button"));
        int column = -1;
        for (std::size_t at = 0; picker >= 0 && at < reading.controls.size(); ++at) {
            if (reading.controls[at].is("focusable") && reading.holds(static_cast<int>(at), picker)) {
                column = static_cast<int>(at); // the innermost one, as an outer one comes first
            }
        }
        return column;
    }

    // What `look` finds in the card, once the column shows it whole and it stands still there, in a
    // column whose sections keep their size (one laying itself out moves everything under it): the
    // column is scrolled towards it with the wheel, over the column's left margin where no control
    // takes the wheel. Nothing (with a failure naming `what`) when it does not come within `limit`.
    std::optional<testing::Control> scrolledTo(const Look& look, const std::string& what,
                                               std::chrono::seconds limit = std::chrono::seconds(90)) {
        auto same = [](const testing::Control& one, const testing::Control& other) {
            return one.x == other.x && one.y == other.y && one.width == other.width &&
                   one.height == other.height;
        };
        std::optional<std::pair<testing::Control, testing::Control>> before;
        for (auto end = std::chrono::steady_clock::now() + limit;;) {
            const auto taken = std::chrono::steady_clock::now();
            const testing::ControlTree reading = controls().read();
            const int at = columnIn(reading);
            const std::optional<testing::Control> found = at >= 0 ? look(reading) : std::nullopt;
            // The column's content: what its viewport holds.
            const testing::Control& column = reading.controls[static_cast<std::size_t>(std::max(at, 0))];
            const std::optional<testing::Control> content =
                at < 0
                    ? std::nullopt
                    : reading.find(
                          [&](const testing::Control& control) { return control.depth == column.depth + 2; },
                          at);
            if (!found || !content) {
                before.reset();
            } else if (const int above = column.y - found->y,
                       below = found->y + found->height - column.y - column.height;
                       above > 0 || below > 0) {
                before.reset();
                // A notch of the wheel moves the column by three lines of 20 pixels.
                const int notches = std::min(std::max(above, below) / 60 + 1, 10);
                for (int notch = 0; notch < notches; ++notch) {
                    screen.click({column.x + 7, column.y + column.height / 2}, above > 0 ? 4 : 5);
                }
            } else if (before && same(*found, before->first) && same(*content, before->second)) {
                return found;
            } else {
                before.emplace(*found, *content);
            }
            if (taken > end) {
                ADD_FAILURE() << "no " << what << " in the card:\n" << controls().lastRead();
                return std::nullopt;
            }
        }
    }
    // The first enabled control that passes `test`, scrolled into the column's view.
    std::optional<testing::Control> scrolledTo(const std::function<bool(const testing::Control&)>& test,
                                               const std::string& what,
                                               std::chrono::seconds limit = std::chrono::seconds(90)) {
        return scrolledTo(
            [&](const testing::ControlTree& reading) {
                return reading.find(
                    [&](const testing::Control& control) { return test(control) && control.is("enabled"); });
            },
            what, limit);
    }

    // Scrolls to the enabled control `test` finds in the card and clicks it.
    void pressInCard(const std::function<bool(const testing::Control&)>& test, const std::string& what) {
        std::optional<testing::Control> at = scrolledTo(test, what);
        ASSERT_TRUE(at);
        screen.click(at->centre());
    }
    void pressButtonInCard(const std::string& title) {
        ASSERT_NO_FATAL_FAILURE(pressInCard(testing::named(title, "push button"), title + " button"));
    }

    // An inline question in the card answered: its button `answer`, beside its Cancel, is clicked once
    // the question has slid in and stands still in view (and photographed first into `picture` when
    // one is named).
    void answerBesideCancel(const std::string& answer, const std::filesystem::path& picture = {}) {
        std::optional<testing::Control> button = scrolledTo(
            [&](const testing::ControlTree& reading) -> std::optional<testing::Control> {
                const int cancel = reading.indexOf(testing::named("Cancel", "push button"));
                if (cancel < 0) {
                    return std::nullopt;
                }
                return reading.find(
                    [&](const testing::Control& control) {
                        return control.name == answer && control.role == "push button" &&
                               control.is("enabled");
                    },
                    reading.controls[static_cast<std::size_t>(cancel)].parent);
            },
            "question answered by " + answer);
        ASSERT_TRUE(button);
        if (!picture.empty()) {
            screen.photograph(picture);
        }
        screen.click(button->centre());
    }

    // The section's `button` opens the folder dialog, which takes `folder`; the question that follows
    // is answered with its `answer` button.
    void answerForFolder(const std::string& button, const std::filesystem::path& folder,
                         const std::string& answer) {
        ASSERT_NO_FATAL_FAILURE(pressButtonInCard(button));
        ASSERT_TRUE(testing::chooseInFileDialog(screen, folder));
        ASSERT_NO_FATAL_FAILURE(answerBesideCancel(answer));
    }

    // The phone's recovery sets, beside its data folder.
    std::size_t recoverySets() const {
        std::size_t sets = 0;
        for (const auto& entry : std::filesystem::directory_iterator(data.parent_path())) {
            sets += entry.path().filename().string().starts_with(".storage-recovery-") ? 1 : 0;
        }
        return sets;
    }

    // With the phone's one recovery set pending: External Recovery archives it into `volume`,
    // reclaims the local copy against that archive and imports it back, each step checked on disk and
    // by the section's outcome line.
    void throughExternalRecovery(const std::filesystem::path& volume, const std::filesystem::path& kept) {
        using namespace std::chrono_literals;
        ASSERT_NO_FATAL_FAILURE(pressButtonInCard("External Recovery"));
        ASSERT_NO_FATAL_FAILURE(pressButtonInCard("Archive\u2026"));
        ASSERT_TRUE(testing::chooseInFileDialog(screen, volume));
        std::filesystem::path archived;
        EXPECT_TRUE(testing::eventually(
            [&] {
                for (const auto& entry : std::filesystem::directory_iterator(volume)) {
                    archived = entry.path();
                }
                return !archived.empty();
            },
            120s))
            << "nothing was archived";
        ASSERT_TRUE(archived.filename().string().starts_with("storage-archive-")) << archived;
        std::optional<testing::Control> verified =
            scrolledTo(testing::showing("Verified archive saved at"), "archive's outcome");
        ASSERT_TRUE(verified);
        EXPECT_NE((verified->name + verified->text).find(archived.filename().string()), std::string::npos)
            << "the outcome names another archive: " << verified->name << verified->text;
        screen.photograph(kept / "window-tune-archive.png");

        // The reclaim is previewed against the archive and confirmed inline; the local set goes.
        ASSERT_NO_FATAL_FAILURE(answerForFolder("Preview Reclaim\u2026", archived, "Reclaim Storage"));
        EXPECT_TRUE(testing::eventually([&] { return recoverySets() == 0; }, 120s))
            << "the local recovery set is still there";
        EXPECT_TRUE(scrolledTo(testing::showing("of local recovery allocation"), "reclaim's outcome"));
        EXPECT_TRUE(std::filesystem::exists(archived)) << "the archive went with the local copy";

        // With nothing pending the row imports: the archive is verified, then copied back.
        ASSERT_NO_FATAL_FAILURE(answerForFolder("Import Archive\u2026", archived, "Import Archive"));
        EXPECT_TRUE(testing::eventually([&] { return recoverySets() == 1; }, 120s))
            << "the archive was not imported";
        EXPECT_TRUE(scrolledTo(testing::showing("Archive imported"), "import's outcome"));
    }

    // The Tune tab's device menu turns to `clone` (shut down, made by cloning a simulator named
    // `source`), whose Clone Repair section, with that source chosen, previews and repairs the clone's
    // link into the source's data.
    void repairAClone(const TestbedDevice& clone, const std::string& source,
                      const std::filesystem::path& kept) {
        using namespace std::chrono_literals;
        const std::filesystem::path link = clone.data() / "Library/ClonedFrom";
        ASSERT_NO_FATAL_FAILURE(pressButtonInCard("Device to tune"));
        ASSERT_TRUE(testing::pressSteady(
            screen,
            [&](const testing::Control& control) {
                return control.role.ends_with("menu item") && control.name.starts_with(clone.name);
            },
            30s, "the clone in the device menu"));
        // The clone's own view: shut down, it offers Boot.
        ASSERT_TRUE(testing::waitForSteady(controls(), testing::named("Boot", "push button"), 60s))
            << "the tab does not show the clone:\n"
            << controls().lastRead();

        ASSERT_NO_FATAL_FAILURE(pressButtonInCard("Clone Repair"));
        // A drop-down reads as the choice it shows (on Linux Qt names a combo box by its text).
        ASSERT_NO_FATAL_FAILURE(pressInCard(testing::named("Choose a source", "combo box"), "source picker"));
        ASSERT_TRUE(testing::pressSteady(
            screen,
            [&](const testing::Control& control) {
                return control.role == "list item" && control.name.starts_with(source + " ");
            },
            30s, "the source in the picker's list"));
        ASSERT_NO_FATAL_FAILURE(pressButtonInCard("Preview Repair"));
        EXPECT_TRUE(scrolledTo(testing::showing("ClonedFrom", "label"), "finding"));
        ASSERT_NO_FATAL_FAILURE(answerBesideCancel("Repair Links", kept / "window-tune-clone-preview.png"));
        EXPECT_TRUE(testing::eventually(
            [&] { return std::filesystem::read_symlink(link) == std::filesystem::canonical(clone.data()); },
            60s))
            << "the clone's link still reads " << std::filesystem::read_symlink(link);
        // The outcome line ends the card's column, under Preview Repair.
        std::optional<testing::Control> outcome =
            scrolledTo(testing::showing("Preview again"), "repair's outcome");
        ASSERT_TRUE(outcome);
        screen.photograph(kept / "window-tune-clone-repaired.png");
        EXPECT_NE((outcome->name + outcome->text).find("1 links. Preview again to restore."),
                  std::string::npos)
            << "the outcome line reads: " << outcome->name << outcome->text;
    }
};

} // namespace obrisk::testing
