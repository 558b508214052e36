/*
 * Drives the guest trim selection through its whole cycle with plain calls, each test playing both
 * the user and the service. begin hands out a request and marks the state preparing; finish or
 * fail delivers the answer by hand, and cancel, apply or settingsKeyChanged ends the review that
 * follows. The device row and the busy flag are arguments to begin and finish, so a test can
 * change either between question and answer. The last test covers the static functions that turn a
 * preview into text.
 */
#include "App/Panels/Tune/GuestTrim/TuneGuestTrimState.h"

#include "App/Model/ModelFixture.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using modeltest::emulatorRow;
using Kind = GuestTrimState::Kind;
using Service = TuneGuestTrimState::Service;

// Builds one change from its current value, where nullopt means unset in the guest, and the tuned
// value. The last member stays empty because no change is run here.
GuestTrimState::Change change(Kind kind, std::string key, std::optional<std::string> value,
                              std::string tuned) {
    return {{kind, std::move(key), std::move(value)}, std::move(tuned), {}};
}

// A preview of `changes` for emulator-5554; those whose value is already the tuned one are no edits.
GuestTrimState::Preview previewOf(std::vector<GuestTrimState::Change> changes) {
    GuestTrimState::Preview preview;
    preview.serial = "emulator-5554";
    preview.plan.changes = std::move(changes);
    return preview;
}

// Four changes but three edits: window_animation_scale is already at its tuned "1.0", while the
// unset cached_apps_freezer does count as an edit. Each call builds an equal preview, so a test
// can compare a result against a second call.
GuestTrimState::Preview threeEdits() {
    return previewOf({change(Kind::location, "location_mode", "3", "0"),
                      change(Kind::global, "window_animation_scale", "1.0", "1.0"),
                      change(Kind::global, "cached_apps_freezer", std::nullopt, "enabled"),
                      change(Kind::config, "max_cached_processes", "32", "16")});
}

// The default selection asks for 16 cached processes and nothing else; a request marks the section
// preparing and wipes the last note and failure, and only a ready, idle, listed device is asked.
TEST(TuneGuestTrimState, ARequestCarriesTheSelectionOnlyForAReadyIdleDeviceAndOneAtATime) {
    TuneGuestTrimState state;
    // Both notes are filled by hand so that the check after begin proves they were wiped, not that
    // they were never set.
    state.error = "Guest trim is already running.";
    state.message = "The guest already matches this selection.";
    auto request = state.begin(emulatorRow("Pixel_8", "emulator-5554"), false);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->avd, "Pixel_8");
    EXPECT_EQ(request->serial, "emulator-5554");
    EXPECT_EQ(request->options, GuestTrimState::Options{});
    // The equality above would still hold if a default changed, so the defaults are also spelled
    // out one by one.
    EXPECT_EQ(request->options.cachedProcesses, GuestTrimState::CachedProcesses::sixteen);
    EXPECT_FALSE(request->options.keepAnimations);
    EXPECT_TRUE(request->options.keepPackages.empty());
    // These are optionals, so the test is whether each is set, not what it holds: a stored false
    // would fail here too.
    EXPECT_FALSE(request->options.disableLocation || request->options.disableSync ||
                 request->options.disableBluetooth || request->options.disableSearchAndAssistant);
    EXPECT_TRUE(state.preparing);
    EXPECT_FALSE(state.error || state.message);
    // The argument is the busy flag; with an idle device, only the running request holds the
    // options.
    EXPECT_FALSE(state.optionsEnabled(false));
    EXPECT_FALSE(state.begin(emulatorRow("Pixel_8", "emulator-5554"), false)) << "one request at a time";

    struct Case {
        const char* what;
        std::optional<DeviceTarget> current;
        bool busy;
    };
    // Each case breaks a single condition of begin, so a refusal can have only that cause.
    for (const Case& c :
         {Case{"no longer listed", std::nullopt, false},
          Case{"stopped", emulatorRow("Pixel_8", "Pixel_8", DeviceAvailability::stopped()), false},
          Case{"blocked", emulatorRow("Pixel_8", "emulator-5554", DeviceAvailability::blocked("x")), false},
          Case{"busy", emulatorRow("Pixel_8", "emulator-5554"), true}}) {
        // A fresh state for each case, as one that is still preparing would refuse for that reason
        // alone.
        TuneGuestTrimState idle;
        idle.error = "kept";
        EXPECT_FALSE(idle.begin(c.current, c.busy)) << c.what;
        EXPECT_FALSE(idle.preparing) << c.what;
        EXPECT_EQ(idle.error, "kept") << c.what << ": a refused request clears nothing";
    }
}

// Switching a service on stores true; off leaves it unset, never false, so the request does not ask
// the guest to turn the service back on. Packages come and go from the kept set.
TEST(TuneGuestTrimState, AServiceSwitchedOffIsUnsetAndPackagesAreKeptByName) {
    TuneGuestTrimState state;
    state.setService(Service::bluetooth, true);
    EXPECT_EQ(state.options.disableBluetooth, true);
    EXPECT_TRUE(state.isOn(Service::bluetooth));
    state.setService(Service::bluetooth, false);
    // Compared with nullopt because isOn alone would not tell an unset service from a stored
    // false.
    EXPECT_EQ(state.options.disableBluetooth, std::nullopt);
    EXPECT_FALSE(state.isOn(Service::bluetooth));
    state.setService(Service::searchAndAssistant, true);
    state.setService(Service::location, true);
    state.setService(Service::sync, true);
    EXPECT_EQ(state.options.disableSearchAndAssistant, true);
    EXPECT_EQ(state.options.disableLocation, true);
    EXPECT_EQ(state.options.disableSync, true);
    // Still unset after the other three were switched on, so each service writes only its own
    // field.
    EXPECT_EQ(state.options.disableBluetooth, std::nullopt);

    state.setKeep("com.android.vending", true);
    state.setKeep("com.google.android.gms", true);
    state.setKeep("com.android.vending", false);
    EXPECT_EQ(state.options.keepPackages, std::set<std::string>{"com.google.android.gms"});
    EXPECT_TRUE(state.keeps("com.google.android.gms"));
    EXPECT_FALSE(state.keeps("com.android.vending"));
}

// An answer is shown only while the inventory still lists the device ready and idle; one without
// edits becomes the note. A failure is the error; either way the request ends.
TEST(TuneGuestTrimState, AnAnswerIsShownKeptAsANoteOrDroppedWhenTheDeviceMovedOn) {
    const DeviceTarget ready = emulatorRow("Pixel_8", "emulator-5554");
    TuneGuestTrimState state;
    ASSERT_TRUE(state.begin(ready, false));
    // The row and flag passed here are the device as it stands when the answer arrives, not as it
    // was when asked.
    state.finish(threeEdits(), ready, false);
    EXPECT_FALSE(state.preparing);
    ASSERT_TRUE(state.preview);
    EXPECT_EQ(state.preview->plan.edits().size(), 3u);
    EXPECT_FALSE(state.message || state.error);
    // Neither preparing nor busy at this point, so the open preview alone holds the options.
    EXPECT_FALSE(state.optionsEnabled(false)) << "the options wait while the preview is reviewed";

    state.cancel();
    EXPECT_FALSE(state.preview);
    EXPECT_TRUE(state.optionsEnabled(false));
    // The reverse: no request and no preview, but a busy device is enough to hold them.
    EXPECT_FALSE(state.optionsEnabled(true));

    ASSERT_TRUE(state.begin(ready, false));
    // The only change goes from "0" to "0", so the plan has no edits and finish sets the note
    // instead of a preview.
    state.finish(previewOf({change(Kind::global, "window_animation_scale", "0", "0")}), ready, false);
    EXPECT_FALSE(state.preview);
    EXPECT_EQ(state.message, "The guest already matches this selection.");

    ASSERT_TRUE(state.begin(ready, false));
    EXPECT_FALSE(state.message);
    state.fail("Guest trim is already running.");
    EXPECT_FALSE(state.preparing);
    EXPECT_EQ(state.error, "Guest trim is already running.");

    struct Case {
        const char* what;
        std::optional<DeviceTarget> current;
        bool busy;
    };
    for (const Case& c :
         {Case{"gone", std::nullopt, false},
          Case{"stopped", emulatorRow("Pixel_8", "Pixel_8", DeviceAvailability::stopped()), false},
          Case{"busy", ready, true}}) {
        TuneGuestTrimState late;
        ASSERT_TRUE(late.begin(ready, false));
        // The same answer was shown above for a ready, idle device, so here only the changed row
        // or flag can be why it is dropped.
        late.finish(threeEdits(), c.current, c.busy);
        EXPECT_FALSE(late.preparing) << c.what;
        EXPECT_FALSE(late.preview || late.message || late.error) << c.what;
    }
}

// A new settings key ends the review and wipes the notes but keeps the selection; Apply ends the
// review in any case and hands the preview on only while the device is idle.
TEST(TuneGuestTrimState, ANewKeyAndApplyEndTheReviewAndApplyWaitsForAnIdleDevice) {
    const DeviceTarget ready = emulatorRow("Pixel_8", "emulator-5554");
    TuneGuestTrimState state;
    state.setService(Service::sync, true);
    state.options.cachedProcesses = GuestTrimState::CachedProcesses::four;
    ASSERT_TRUE(state.begin(ready, false));
    state.finish(threeEdits(), ready, false);
    // Set by hand because finishing with edits leaves both empty, and the key change must be seen
    // to wipe all three.
    state.message = "note";
    state.error = "failure";
    state.settingsKeyChanged();
    EXPECT_FALSE(state.preview || state.message || state.error);
    EXPECT_EQ(state.options.disableSync, true);
    EXPECT_EQ(state.options.cachedProcesses, GuestTrimState::CachedProcesses::four);

    ASSERT_TRUE(state.begin(ready, false));
    state.finish(threeEdits(), ready, false);
    EXPECT_FALSE(state.apply(true)) << "busy: nothing to hand on";
    EXPECT_FALSE(state.preview) << "the preview is dismissed all the same";

    // The refused apply already consumed the preview, so a new round is needed before applying
    // again.
    ASSERT_TRUE(state.begin(ready, false));
    state.finish(threeEdits(), ready, false);
    // The whole preview is handed on, including the change that is no edit.
    EXPECT_EQ(state.apply(false), threeEdits());
    EXPECT_FALSE(state.preview);
}

// Location, sync and bluetooth changes get a readable label and On or Off; the other kinds here
// show their key and raw values, with a missing value as Unset. The confirmation counts edits, not
// changes: 3 of the 4.
TEST(TuneGuestTrimState, ThePreviewReadsAsItsCountAndOneRowPerEdit) {
    EXPECT_EQ(TuneGuestTrimState::confirmation(threeEdits(), "Pixel 8"),
              "3 guest settings will change on Pixel 8.");

    struct Case {
        GuestTrimState::Change change;
        TuneGuestTrimState::Row row;
    };
    for (const Case& c : {
             Case{change(Kind::location, "location_mode", "3", "0"), {"Location", "On \u2192 Off"}},
             Case{change(Kind::sync, "sync", "true", "false"), {"Account Sync", "On \u2192 Off"}},
             Case{change(Kind::bluetooth, "bluetooth_on", "1", "0"), {"Bluetooth", "On \u2192 Off"}},
             Case{change(Kind::global, "window_animation_scale", "1.0", "0"),
                  {"window_animation_scale", "1.0 \u2192 0"}},
             Case{change(Kind::config, "max_cached_processes", std::nullopt, "16"),
                  {"max_cached_processes", "Unset \u2192 16"}},
             Case{change(Kind::package, "com.android.vending", "0", "3"),
                  {"com.android.vending", "0 \u2192 3"}},
         }) {
        EXPECT_EQ(TuneGuestTrimState::row(c.change), c.row) << c.change.entry.key;
    }
    // The second change is skipped, so rows[1] is the third change of the plan,
    // cached_apps_freezer.
    const std::vector<TuneGuestTrimState::Row> rows = TuneGuestTrimState::rows(threeEdits().plan);
    ASSERT_EQ(rows.size(), 3u) << "the change that is no edit has no row";
    EXPECT_EQ(rows[0].label, "Location");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(rows[1], (TuneGuestTrimState::Row{"cached_apps_freezer", "Unset \u2192 enabled"}));
    EXPECT_EQ(rows[2].label, "max_cached_processes");
}

} // namespace
} // namespace obrisk
