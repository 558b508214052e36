#pragma once

// What the snapshot section holds and how it reads, without a toolkit: whether it is open, the typed
// name, the last listing, the action waiting for a confirmation and the last listing failure; the
// buttons of a row, the texts of a confirmation and the name a save takes when none is typed.
//
//   EmulatorSnapshotState state;
//   state.expanded = true;
//   if (state.beginListing(busy)) co_await state.read(target, listing, stop);   // items, or error
//   if (auto name = state.saveName()) fleet.changeEmulatorSnapshot(target, Action::save, *name);
//   state.ask(item, Action::load);  state.confirm(fleet, target);
//
// Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/Android/Guest/EmulatorSnapshots.h"
#include "Devices/Contract/DeviceTarget.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class FleetTool;

struct EmulatorSnapshotState {
    using Item = EmulatorSnapshots::Item;
    using Action = EmulatorSnapshots::Action;

    static constexpr std::string_view title = "Snapshots";
    static constexpr std::string_view namePlaceholder = "Snapshot name (optional)";
    static constexpr std::string_view saveTitle = "Save Snapshot";
    static constexpr std::string_view noBootable = "No snapshots available for startup.";

    // Where the listings come from: a running emulator's recorded snapshots, and those a stopped AVD
    // can start from.
    struct Listing {
        std::function<boost::asio::awaitable<std::vector<Item>>(std::string avd, std::string serial)> list;
        std::function<boost::asio::awaitable<std::vector<Item>>(std::string avd)> bootable;
        // The fleet's snapshot services.
        static Listing standard();
    };

    struct Confirmation {
        Item item;
        Action action = Action::load; // load or remove only: a save asks nothing
        bool operator==(const Confirmation&) const = default;
    };

    // One button of a row: its title, what it reads to assistive technology, what it asks for.
    struct Button {
        std::string title;
        std::string accessibleName;
        Action action = Action::load;
        bool operator==(const Button&) const = default;
    };

    bool expanded = false;
    std::string name;
    std::optional<std::vector<Item>> items;
    std::optional<Confirmation> confirmation;
    std::optional<std::string> error;

    // Only a stopped emulator counts as stopped; ready and blocked ones count as running.
    static bool stopped(const DeviceTarget& target);
    static std::vector<Button> buttons(const Item& item, bool stopped);
    static std::string_view actionTitle(const Confirmation& confirmation, bool stopped);
    static std::string message(const Confirmation& confirmation, bool stopped);
    // "snapshot-" and the first n from 1 that no entry's name takes, letter case aside.
    static std::string nextName(const std::vector<Item>& items);

    // A typed name is only trimmed here: the helper that plans a snapshot holds the one rule on
    // names, and a name it refuses fails the save as any other failure, before the emulator's
    // console is asked anything.
    bool canSave() const { return items.has_value() && !confirmation; }
    // The name a save goes under (the typed one trimmed, else the next free one); none before the
    // first listing.
    std::optional<std::string> saveName() const;
    void ask(Item item, Action action) { confirmation = Confirmation{std::move(item), action}; }
    // Hands the waiting action to the fleet tool (a boot from the snapshot while stopped, else the
    // change) by the entry's name, and ends the confirmation without waiting for the operation.
    void confirm(FleetTool& fleet, const DeviceTarget& target);

    // The start of a listing: nothing while closed or busy (the last listing stays, disabled, while
    // a fleet operation runs); otherwise the listing empties and true says to read it.
    bool beginListing(bool busy);
    // Reads the listing and writes it back (the typed name cleared once an entry carries it), or
    // the failure's text; a run whose `stop` was requested writes nothing.
    boost::asio::awaitable<void> read(DeviceTarget target, Listing listing, std::stop_token stop);
    void listed(std::vector<Item> result);
};

} // namespace obrisk
