#include "App/Panels/Tune/Snapshots/EmulatorSnapshotState.h"

#include "App/Model/Coordinator/FleetTool.h"
#include "App/Shared/ToolError.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <exception>
#include <set>

namespace obrisk {

namespace {

// Snapshot names differ from one another only beyond letter case (the snapshot services lower-case
// them into one id), and only ASCII letters may appear in them.
std::string lowered(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

std::string trimmed(std::string_view name) {
    return std::string(text::trimUnicode(name, text::UnicodeSpace::whiteSpace));
}

} // namespace

EmulatorSnapshotState::Listing EmulatorSnapshotState::Listing::standard() {
    Listing listing;
    listing.list = [](std::string avd, std::string serial) -> boost::asio::awaitable<std::vector<Item>> {
        const EmulatorSnapshots snapshots = EmulatorSnapshots::standard();
        co_return co_await snapshots.list(std::move(avd), std::move(serial));
    };
    listing.bootable = [](std::string avd) -> boost::asio::awaitable<std::vector<Item>> {
        const EmulatorSnapshots snapshots = EmulatorSnapshots::standard();
        co_return co_await snapshots.bootable(std::move(avd));
    };
    return listing;
}

bool EmulatorSnapshotState::stopped(const DeviceTarget& target) {
    return target.availability.kind == DeviceAvailability::Kind::stopped;
}

std::vector<EmulatorSnapshotState::Button> EmulatorSnapshotState::buttons(const Item& item, bool stopped) {
    if (stopped) {
        if (!item.available) {
            return {};
        }
        return {{"Boot", "Boot " + item.name, Action::load}};
    }
    if (!item.available) {
        return {{"Remove Record", "Remove Record for " + item.name, Action::remove}};
    }
    return {{"Load", "Load " + item.name, Action::load}, {"Delete", "Delete " + item.name, Action::remove}};
}

std::string_view EmulatorSnapshotState::actionTitle(const Confirmation& confirmation, bool stopped) {
    if (confirmation.action == Action::load) {
        return stopped ? "Boot from Snapshot" : "Load Snapshot";
    }
    return confirmation.item.available ? "Delete Snapshot" : "Remove Record";
}

std::string EmulatorSnapshotState::message(const Confirmation& confirmation, bool stopped) {
    const std::string& name = confirmation.item.name;
    if (confirmation.action == Action::load) {
        return (stopped ? "Boot from " : "Load ") + name +
               " and replace the emulator\u2019s current guest state?";
    }
    if (confirmation.item.available) {
        return "Delete the saved snapshot " + name + "?";
    }
    return "Remove the record for the missing snapshot " + name + "?";
}

std::string EmulatorSnapshotState::nextName(const std::vector<Item>& items) {
    std::set<std::string> taken;
    for (const Item& item : items) {
        taken.insert(lowered(item.name));
    }
    // Each entry takes at most one candidate, so one of the first size() + 1 is free.
    for (std::size_t n = 1;; ++n) {
        std::string candidate = "snapshot-" + std::to_string(n);
        if (!taken.contains(candidate)) {
            return candidate;
        }
    }
}

std::optional<std::string> EmulatorSnapshotState::saveName() const {
    if (!items) {
        return std::nullopt;
    }
    std::string typed = trimmed(name);
    return typed.empty() ? nextName(*items) : typed;
}

void EmulatorSnapshotState::confirm(FleetTool& fleet, const DeviceTarget& target) {
    if (!confirmation) {
        return;
    }
    const Confirmation asked = *std::exchange(confirmation, std::nullopt);
    if (stopped(target)) {
        fleet.bootEmulatorSnapshot(target, asked.item.name);
    } else {
        fleet.changeEmulatorSnapshot(target, asked.action, asked.item.name);
    }
}

bool EmulatorSnapshotState::beginListing(bool busy) {
    if (!expanded || busy) {
        return false;
    }
    items.reset();
    return true;
}

boost::asio::awaitable<void> EmulatorSnapshotState::read(DeviceTarget target, Listing listing,
                                                         std::stop_token stop) {
    std::string avd = target.id.size() > 4 ? target.id.substr(4) : std::string();
    std::exception_ptr failure;
    std::vector<Item> result;
    try {
        if (stopped(target)) {
            result = co_await listing.bootable(std::move(avd));
        } else {
            result = co_await listing.list(std::move(avd), target.deviceID);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The view may be gone by now: a cancelled run touches nothing of it.
    if (stop.stop_requested()) {
        co_return;
    }
    if (failure) {
        error = ToolError::describe(failure);
        co_return;
    }
    listed(std::move(result));
}

void EmulatorSnapshotState::listed(std::vector<Item> result) {
    error.reset();
    // A save goes under the trimmed name, so the trimmed name is what a listing shows once it worked.
    const std::string typed = lowered(trimmed(name));
    if (!typed.empty() && std::any_of(result.begin(), result.end(),
                                      [&](const Item& item) { return lowered(item.name) == typed; })) {
        name.clear();
    }
    items = std::move(result);
}

} // namespace obrisk
