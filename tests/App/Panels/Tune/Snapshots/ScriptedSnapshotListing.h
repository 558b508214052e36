#pragma once

// The snapshot listings as a test scripts them: every call is kept ("list <avd> <serial>",
// "bootable <avd>"); a call answers `items` or fails with `failure`, waits for `gate` while `hold`
// is set, and asks `cancelWhileReading` to stop (a key that moves on mid-read) when one is given.
//
//   ScriptedSnapshotListing scripted{.items = {{"obrisk_demo", "Demo", true}}};
//   EmulatorSnapshotSection section(target, fleet, scripted.listing());

#include "App/Panels/Tune/Snapshots/EmulatorSnapshotState.h"
#include "DeviceManagement/BackendFailure.h"
#include "Runtime/OneShot.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

struct ScriptedSnapshotListing {
    std::vector<EmulatorSnapshots::Item> items;
    std::optional<std::string> failure;
    std::vector<std::string> asked;
    bool hold = false;
    OneShot<> gate;
    std::stop_source* cancelWhileReading = nullptr;

    EmulatorSnapshotState::Listing listing() {
        EmulatorSnapshotState::Listing listing;
        listing.list = [this](std::string avd, std::string serial) {
            return answer("list " + avd + " " + serial);
        };
        listing.bootable = [this](std::string avd) { return answer("bootable " + avd); };
        return listing;
    }

    boost::asio::awaitable<std::vector<EmulatorSnapshots::Item>> answer(std::string call) {
        asked.push_back(std::move(call));
        if (hold) {
            OneShot<> wait = gate;
            co_await wait.value();
        }
        if (cancelWhileReading) {
            cancelWhileReading->request_stop();
        }
        if (failure) {
            throw BackendFailure::unavailable(*failure);
        }
        co_return items;
    }
};

} // namespace obrisk
