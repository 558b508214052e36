#include "App/Panels/Tune/Snapshots/EmulatorSnapshotState.h"

#include "App/Model/ModelFixture.h"
#include "App/Panels/Tune/Snapshots/ScriptedSnapshotListing.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace obrisk {
namespace {

using modeltest::emulatorRow;
using Action = EmulatorSnapshots::Action;
using Item = EmulatorSnapshots::Item;
using Button = EmulatorSnapshotState::Button;

Item item(std::string name, bool available = true) {
    return {EmulatorSnapshots::snapshotID(name), std::move(name), available};
}

void runRead(EmulatorSnapshotState& state, const DeviceTarget& target, EmulatorSnapshotState::Listing listing,
             std::stop_token stop = {}) {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, state.read(target, std::move(listing), stop), boost::asio::detached);
    io.run();
}

TEST(EmulatorSnapshotState, RowButtonsFollowTheEmulatorsStateAndTheSnapshotsPresence) {
    struct Case {
        bool stopped;
        bool available;
        std::vector<Button> buttons;
    };
    for (const Case& c : {
             Case{true, true, {{"Boot", "Boot Demo", Action::load}}},
             Case{true, false, {}},
             Case{false,
                  true,
                  {{"Load", "Load Demo", Action::load}, {"Delete", "Delete Demo", Action::remove}}},
             Case{false, false, {{"Remove Record", "Remove Record for Demo", Action::remove}}},
         }) {
        EXPECT_EQ(EmulatorSnapshotState::buttons(item("Demo", c.available), c.stopped), c.buttons)
            << "stopped " << c.stopped << ", available " << c.available;
    }
    EXPECT_TRUE(EmulatorSnapshotState::stopped(emulatorRow("P", "P", DeviceAvailability::stopped())));
    EXPECT_FALSE(
        EmulatorSnapshotState::stopped(emulatorRow("P", "emulator-5554", DeviceAvailability::blocked("x"))))
        << "only a stopped emulator counts as stopped";
}

TEST(EmulatorSnapshotState, AConfirmationReadsByActionStateAndPresence) {
    struct Case {
        Action action;
        bool available;
        bool stopped;
        std::string_view title;
        std::string message;
    };
    for (const Case& c : {
             Case{Action::load, true, true, "Boot from Snapshot",
                  "Boot from Demo 1 and replace the emulator\u2019s current guest state?"},
             Case{Action::load, true, false, "Load Snapshot",
                  "Load Demo 1 and replace the emulator\u2019s current guest state?"},
             Case{Action::remove, true, false, "Delete Snapshot", "Delete the saved snapshot Demo 1?"},
             Case{Action::remove, false, false, "Remove Record",
                  "Remove the record for the missing snapshot Demo 1?"},
         }) {
        const EmulatorSnapshotState::Confirmation asked{item("Demo 1", c.available), c.action};
        EXPECT_EQ(EmulatorSnapshotState::actionTitle(asked, c.stopped), c.title);
        EXPECT_EQ(EmulatorSnapshotState::message(asked, c.stopped), c.message);
    }
}

// The first "snapshot-n" no entry takes, letter case aside and missing snapshots counted.
TEST(EmulatorSnapshotState, TheDefaultNameIsTheFirstFreeNumberIgnoringCase) {
    struct Case {
        std::vector<Item> items;
        std::string name;
    };
    for (const Case& c : {
             Case{{}, "snapshot-1"},
             Case{{item("snapshot-1"), item("SNAPSHOT-2")}, "snapshot-3"},
             Case{{item("Snapshot-1")}, "snapshot-2"},
             Case{{item("snapshot-2"), item("snapshot-1", false)}, "snapshot-3"},
             Case{{item("snapshot-2"), item("Demo")}, "snapshot-1"},
             Case{{item("snapshot-01"), item("snapshot-1 ")}, "snapshot-1"},
         }) {
        EXPECT_EQ(EmulatorSnapshotState::nextName(c.items), c.name);
    }
}

// Nothing saves before the first listing; a blank name takes the default, a typed one loses only
// the white space at its ends.
TEST(EmulatorSnapshotState, ASaveTakesTheTrimmedNameOrTheDefaultAndWaitsForAListing) {
    EmulatorSnapshotState state;
    state.name = "Demo";
    EXPECT_FALSE(state.canSave());
    EXPECT_EQ(state.saveName(), std::nullopt);

    state.items = std::vector<Item>{item("snapshot-1"), item("SNAPSHOT-2")};
    struct Case {
        std::string typed;
        std::string saved;
    };
    for (const Case& c :
         {Case{"", "snapshot-3"}, Case{" \t\n ", "snapshot-3"}, Case{"  My_snap.2 \n", "My_snap.2"},
          Case{"\u00a0Demo\u2003", "Demo"}, Case{std::string(48, 'a'), std::string(48, 'a')}}) {
        state.name = c.typed;
        EXPECT_EQ(state.saveName(), c.saved) << '"' << c.typed << '"';
    }
    EXPECT_TRUE(state.canSave());
    // Names are the snapshot helper's to judge: the section passes on whatever was typed, trimmed.
    for (const std::string& typed :
         {std::string("My snap"), std::string("no/slashes"), std::string(49, 'a')}) {
        state.name = typed;
        EXPECT_EQ(state.saveName(), typed);
        EXPECT_TRUE(state.canSave()) << typed;
    }
    state.name = "Demo";
    state.ask(item("snapshot-1"), Action::load);
    EXPECT_FALSE(state.canSave()) << "a confirmation holds the save back";
}

// A running emulator lists its snapshots by serial, a stopped one what it can start from; a success
// clears the last failure and the typed name once an entry carries it.
TEST(EmulatorSnapshotState, AListingReadsByStateAndClearsTheNameItShows) {
    const DeviceTarget running = emulatorRow("Lab_Emu", "emulator-5556");
    ScriptedSnapshotListing scripted{.items = {item("Demo"), item("snapshot-1", false)}};
    EmulatorSnapshotState state;
    EXPECT_FALSE(state.beginListing(false)) << "closed: nothing is read";
    state.expanded = true;
    state.items = std::vector<Item>{item("Old")};
    EXPECT_FALSE(state.beginListing(true)) << "busy: nothing is read";
    EXPECT_TRUE(state.items) << "the last listing stays while a fleet operation runs";
    ASSERT_TRUE(state.beginListing(false));
    EXPECT_FALSE(state.items);

    state.error = "The emulator console does not match the selected AVD.";
    state.name = " dEmO \n";
    runRead(state, running, scripted.listing());
    EXPECT_EQ(scripted.asked, std::vector<std::string>{"list Lab_Emu emulator-5556"});
    EXPECT_EQ(state.items, scripted.items);
    EXPECT_FALSE(state.error);
    EXPECT_EQ(state.name, "") << "the saved name is listed now";

    state.name = "Other";
    runRead(state, emulatorRow("Lab_Emu", "Lab_Emu", DeviceAvailability::stopped()), scripted.listing());
    EXPECT_EQ(scripted.asked.back(), "bootable Lab_Emu");
    EXPECT_EQ(state.name, "Other") << "a name no entry carries stays (a failed save keeps its text)";
}

// A failure leaves the listing absent and says why; the old failure stays until a listing works.
// A run cancelled while it read writes nothing at all.
TEST(EmulatorSnapshotState, AFailedListingSaysWhyAndACancelledOneWritesNothing) {
    const DeviceTarget running = emulatorRow("Lab_Emu", "emulator-5556");
    ScriptedSnapshotListing failing{.failure = std::string(EmulatorSnapshots::otherAVD)};
    EmulatorSnapshotState state;
    state.expanded = true;
    state.name = "Demo";
    ASSERT_TRUE(state.beginListing(false));
    runRead(state, running, failing.listing());
    EXPECT_FALSE(state.items);
    EXPECT_EQ(state.error, "The emulator console does not match the selected AVD.");
    EXPECT_EQ(state.name, "Demo");

    std::stop_source cancel;
    ScriptedSnapshotListing cancelled{.items = {item("Demo")}, .cancelWhileReading = &cancel};
    ASSERT_TRUE(state.beginListing(false));
    EXPECT_TRUE(state.error) << "the old failure stays while the next listing runs";
    runRead(state, running, cancelled.listing(), cancel.get_token());
    EXPECT_FALSE(state.items);
    EXPECT_EQ(state.error, "The emulator console does not match the selected AVD.");
    EXPECT_EQ(state.name, "Demo");

    std::stop_source cancelFailing;
    failing.cancelWhileReading = &cancelFailing;
    state.error.reset();
    runRead(state, running, failing.listing(), cancelFailing.get_token());
    EXPECT_FALSE(state.error) << "a cancelled failure is not shown either";
}

} // namespace
} // namespace obrisk
