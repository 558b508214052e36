// The inventory side of the app model: the refresh loop, publishing reads kind by kind, developer
// mode, hidden devices, the last device's restore, and the presence rule that ends vanished devices.

#include "App/Model/Inventory/InventoryModel.h"

#include "App/Feedback/ErrorLog.h"
#include "App/Model/BackgroundWork.h"
#include "App/Model/ModelPanes.h"
#include "App/Model/ShownStage.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Settings.h"

#include <algorithm>

namespace obrisk {

namespace inventoryDetail {

constexpr std::string_view failureMark = "inventory failed";
const DeviceKinds appleKinds{DeviceKind::iPhone, DeviceKind::simulator};
const DeviceKinds androidKinds{DeviceKind::androidPhone, DeviceKind::emulator};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(const std::optional<std::string>& text, std::string_view part) {
    return text && text->find(part) != std::string::npos;
}

std::vector<DeviceTarget> rowsOfKinds(const std::vector<DeviceTarget>& rows, const DeviceKinds& kinds) {
    std::vector<DeviceTarget> kept;
    for (auto& row : rows) {
        if (kinds.contains(row.kind)) {
            kept.push_back(row);
        }
    }
    return kept;
}

} // namespace inventoryDetail

InventoryModel::InventoryModel(Uses uses, ShownStage& stage, std::unique_ptr<DeviceInventoryRead> reads)
    : uses_(uses), stage_(stage), reads_(std::move(reads)) {
    if (auto hidden = uses_.settings.strings(hiddenDevicesKey)) {
        hiddenIDs_.insert(hidden->begin(), hidden->end());
    }
}

InventoryModel::~InventoryModel() = default;

void InventoryModel::setTargets(std::vector<DeviceTarget> rows) {
    std::vector<DeviceTarget> before = targets.get();
    targets.set(std::move(rows));
    links_.rowsSet();
    recordInventoryProblems(before);
}

void InventoryModel::setAndroidIssue(std::optional<std::string> text) {
    androidIssue.set(text);
    uses_.liveStatus.note(text, ErrorEntry::Source::inventory);
}

void InventoryModel::inventoryChanged() {
    if (onInventoryChange) {
        onInventoryChange();
    }
}

// --- Read order -------------------------------------------------------------------------------

InventoryModel::ReadTickets InventoryModel::takeTickets(const DeviceKinds& kinds) {
    ReadTickets tickets;
    for (DeviceKind kind : kinds) {
        tickets[kind] = ++startedReads_[kind];
    }
    return tickets;
}

DeviceKinds InventoryModel::freshKinds(const ReadTickets& tickets, const DeviceKinds& kinds) const {
    DeviceKinds fresh;
    for (DeviceKind kind : kinds) {
        auto ticket = tickets.find(kind);
        auto published = publishedReads_.find(kind);
        if (ticket != tickets.end() &&
            (published == publishedReads_.end() || ticket->second >= published->second)) {
            fresh.insert(kind);
        }
    }
    return fresh;
}

void InventoryModel::markPublished(const ReadTickets& tickets, const DeviceKinds& kinds) {
    for (DeviceKind kind : kinds) {
        if (auto ticket = tickets.find(kind); ticket != tickets.end()) {
            publishedReads_[kind] = std::max(publishedReads_[kind], ticket->second);
        }
    }
}

// --- Refreshing -------------------------------------------------------------------------------

void InventoryModel::startRefreshing() {
    if (refreshTask_) {
        return;
    }
    links_.refreshingStarts();
    refreshTask_ = MainTask::start(
        uses_.main.executor(), [this](std::stop_token stop) { return refreshLoop(stop); },
        "inventory refresh");
}

void InventoryModel::stopRefreshing() {
    refreshTask_.cancel();
    reading_.request_stop();
}

boost::asio::awaitable<void> InventoryModel::refreshLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        co_await refresh();
        if (stop.stop_requested()) {
            break;
        }
        try {
            co_await uses_.clock.sleep(refreshPeriod, stop);
        } catch (const Cancelled&) { }
    }
}

boost::asio::awaitable<void> InventoryModel::refresh() {
    // Shared with the count, so a refresh whose frame outlives the model touches nothing of it.
    struct Running {
        std::shared_ptr<int> count;
        explicit Running(std::shared_ptr<int> shared) : count(std::move(shared)) { ++*count; }
        ~Running() { --*count; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running{refreshesRunning_};
    // The reads may end after the model went (a quit that could not wait for them): past the stop,
    // nothing here touches it.
    std::stop_token stop = reading_.get_token();
    if (stop.stop_requested()) {
        co_return;
    }
    const bool wasLoaded = hasLoaded.get();
    ReadTickets appleTickets = takeTickets(inventoryDetail::appleKinds);
    ReadTickets androidTickets = takeTickets(inventoryDetail::androidKinds);
    MainTask apple = MainTask::start(
        uses_.main.executor(), [this, appleTickets](std::stop_token) { return refreshApple(appleTickets); },
        "Apple inventory read");
    MainTask android = MainTask::start(
        uses_.main.executor(),
        [this, androidTickets](std::stop_token) { return refreshAndroid(androidTickets); },
        "Android inventory read");
    co_await apple.finished();
    co_await android.finished();
    if (stop.stop_requested()) {
        co_return;
    }
    hasLoaded.set(true);
    if (!wasLoaded) {
        restoreOnceListed();
        restoring_ = false; // only the first refresh brings the last device back
    }
    links_.driveReconnects();
}

boost::asio::awaitable<void> InventoryModel::refreshApple(ReadTickets tickets) {
    std::stop_token stop = reading_.get_token();
    AppleRead read = co_await reads_->readApple(targets.get(), false, stop);
    if (!stop.stop_requested()) {
        publishAppleRead(read, tickets);
        restoreOnceListed();
    }
}

boost::asio::awaitable<void> InventoryModel::refreshAndroid(ReadTickets tickets) {
    std::stop_token stop = reading_.get_token();
    AndroidRead read = co_await reads_->readAndroid(false, stop);
    if (!stop.stop_requested()) {
        publishAndroidRead(read, tickets);
        restoreOnceListed();
    }
}

void InventoryModel::publishAppleRead(const AppleRead& read, const ReadTickets& tickets) {
    using namespace inventoryDetail;
    DeviceKinds fresh = freshKinds(tickets, appleKinds);
    if (fresh.empty()) {
        return; // a later read of both kinds is already out
    }
    ShownStage& shown = stage_;
    if (read.issue) {
        shown.setNotice(read.issue);
    } else if (contains(shown.currentNotice(), failureMark)) {
        shown.setNotice(std::nullopt);
    }
    DeviceKinds replacing;
    std::set_intersection(read.kinds.begin(), read.kinds.end(), fresh.begin(), fresh.end(),
                          std::inserter(replacing, replacing.end()));
    publish(rowsOfKinds(read.rows, fresh), replacing);
    markPublished(tickets, replacing);
    endVanishedStreams(replacing);
}

void InventoryModel::publishAndroidRead(const AndroidRead& read, const ReadTickets& tickets) {
    using namespace inventoryDetail;
    DeviceKinds fresh = freshKinds(tickets, androidKinds);
    if (fresh.empty()) {
        return;
    }
    setAndroidIssue(read.issue);
    if (read.issue && !read.listedDevices) {
        return; // nothing was read: the earlier rows stay
    }
    std::vector<DeviceTarget> rows = rowsOfKinds(read.rows, fresh);
    if (read.issue && fresh.contains(DeviceKind::emulator)) {
        // Only the AVD list failed (an SDK without the emulator program, as Debian's adb alone
        // is): the phones and running emulators read are shown, and stopped AVDs listed before
        // stay until a list says otherwise.
        for (const DeviceTarget& row : targets.get()) {
            bool listed = std::any_of(rows.begin(), rows.end(),
                                      [&](const DeviceTarget& each) { return each.id == row.id; });
            if (row.kind == DeviceKind::emulator &&
                row.availability.kind == DeviceAvailability::Kind::stopped && !listed) {
                rows.push_back(row);
            }
        }
    }
    publish(rows, fresh);
    markPublished(tickets, fresh);
    endVanishedStreams(fresh);
}

boost::asio::awaitable<bool> InventoryModel::refreshVirtualInventory(DeviceKind kind) {
    if (!isVirtual(kind)) {
        co_return false;
    }
    ReadTickets tickets = takeTickets({kind});
    std::stop_token stop = reading_.get_token();
    // A read that ends after one begun later has been published is dropped, but what is listed then
    // is newer than what it saw: the inventory is as fresh as the caller asked.
    auto listedFresh = [&](const std::vector<DeviceTarget>& rows, const std::optional<std::string>& issue) {
        if (stop.stop_requested()) {
            return false;
        }
        bool overtaken = !issue && freshKinds(tickets, {kind}).empty();
        return publishVirtualRead(rows, kind, issue, tickets) || overtaken;
    };
    if (kind == DeviceKind::simulator) {
        AppleRead read = co_await reads_->readSimulators(stop);
        co_return listedFresh(read.rows, read.issue);
    }
    AndroidRead read = co_await reads_->readAndroid(true, stop);
    co_return listedFresh(read.rows, read.issue);
}

bool InventoryModel::publishVirtualInventory(const std::vector<DeviceTarget>& rows, DeviceKind kind,
                                             const std::optional<std::string>& issue) {
    if (!isVirtual(kind)) {
        return false;
    }
    return publishVirtualRead(rows, kind, issue, takeTickets({kind}));
}

bool InventoryModel::publishVirtualRead(const std::vector<DeviceTarget>& rows, DeviceKind kind,
                                        const std::optional<std::string>& issue, const ReadTickets& tickets) {
    using namespace inventoryDetail;
    if (!isVirtual(kind) || freshKinds(tickets, {kind}).empty()) {
        return false;
    }
    ShownStage& shownDevice = stage_;
    bool simulator = kind == DeviceKind::simulator;
    std::string_view prefix = simulator ? "Simulator inventory failed" : "Emulator inventory failed";
    std::optional<std::string> shown = simulator ? shownDevice.currentNotice() : androidIssue.get();
    auto setShown = [&](std::optional<std::string> text) {
        if (simulator) {
            shownDevice.setNotice(std::move(text));
        } else {
            setAndroidIssue(std::move(text));
        }
    };
    if (issue) {
        if (contains(shown, failureMark) && !startsWith(*shown, prefix)) {
            return false; // another read's failure is shown; it stays
        }
        setShown(issue);
        return false;
    }
    if (shown && startsWith(*shown, prefix)) {
        setShown(std::nullopt);
    }
    publish(rowsOfKinds(rows, {kind}), {kind});
    markPublished(tickets, {kind});
    endVanishedStreams({kind});
    if (auto id = shownDevice.selected()) {
        if (auto row = target(*id); row && row->kind == kind) {
            links_.driveReconnects();
        }
    }
    return true;
}

void InventoryModel::publish(const std::vector<DeviceTarget>& rows, const DeviceKinds& replacing) {
    std::vector<DeviceTarget> merged = mergeInventory(rows, targets.get(), replacing);
    std::erase_if(merged, [&](const DeviceTarget& row) { return hiddenIDs_.contains(row.id); });
    // Kinds keep their order whichever read ended last, so an unchanged inventory publishes
    // nothing new instead of reordering on every refresh.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const DeviceTarget& a, const DeviceTarget& b) { return a.kind < b.kind; });
    if (merged == targets.get()) {
        return;
    }
    setTargets(std::move(merged));
    inventoryChanged();
}

std::vector<DeviceTarget> InventoryModel::mergeInventory(const std::vector<DeviceTarget>& fresh,
                                                         const std::vector<DeviceTarget>& current,
                                                         const DeviceKinds& replaced) {
    std::set<std::string> freshIDs;
    for (auto& row : fresh) {
        freshIDs.insert(row.id);
    }
    std::vector<DeviceTarget> merged;
    for (auto& row : current) {
        if (!replaced.contains(row.kind) && !freshIDs.contains(row.id)) {
            merged.push_back(row);
        }
    }
    merged.insert(merged.end(), fresh.begin(), fresh.end());
    return merged;
}

void InventoryModel::restoreOnceListed() {
    // Each kind's read of the first refresh restores as soon as it lists the device: a simulator
    // shown last connects without waiting for the Android read, and the other way round.
    if (restoring_) {
        restoring_ = !restoreLastDevice();
    }
}

bool InventoryModel::restoreLastDevice() {
    ShownStage& shown = stage_;
    if (uses_.isSelfTest || shown.selected()) {
        return true;
    }
    auto last = uses_.settings.string(lastSelectedKey);
    if (!last) {
        return true;
    }
    for (auto& row : workspaceTargets()) {
        if (row.id != *last) {
            continue;
        }
        if (row.availability.isReady()) {
            links_.select(row);
        } else {
            shown.setSelectedID(row.id);
        }
        return true;
    }
    return false;
}

// --- Rows, offered rows and developer mode -----------------------------------------------------

std::optional<DeviceTarget> InventoryModel::target(const std::string& id) const {
    for (auto& row : targets.get()) {
        if (row.id == id) {
            return row;
        }
    }
    return std::nullopt;
}

std::string InventoryModel::deviceName(const std::string& id) const {
    for (auto& row : targets.get()) {
        if (row.id == id || row.deviceID == id) {
            return row.name;
        }
    }
    return id;
}

std::vector<DeviceTarget> InventoryModel::workspaceTargets() const {
    auto rows = targets.get();
    if (!developerMode()) {
        std::erase_if(rows, [](const DeviceTarget& row) { return isVirtual(row.kind); });
    }
    return rows;
}

std::vector<std::pair<DeviceKind, std::vector<DeviceTarget>>> InventoryModel::grouped() const {
    std::vector<std::pair<DeviceKind, std::vector<DeviceTarget>>> groups;
    auto rows = workspaceTargets();
    for (DeviceKind kind : allCases<DeviceKind>()) {
        std::vector<DeviceTarget> ofKind = inventoryDetail::rowsOfKinds(rows, {kind});
        if (!ofKind.empty()) {
            groups.emplace_back(kind, std::move(ofKind));
        }
    }
    return groups;
}

std::size_t InventoryModel::hiddenVirtualCount() const {
    if (developerMode()) {
        return 0;
    }
    auto rows = targets.get();
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const DeviceTarget& row) { return isVirtual(row.kind); }));
}

bool InventoryModel::developerMode() const {
    return uses_.panes.developerMode();
}

void InventoryModel::setDeveloperMode(bool on) {
    if (on == developerMode()) {
        return;
    }
    uses_.panes.setDeveloperMode(on);
    uses_.settings.setValue(developerModeKey, on);
    ShownStage& shown = stage_;
    if (!on) {
        links_.virtualDevicesHidden();
        shown.setShowsURLEntry(false);
        links_.closeDeviceWindows([](std::optional<DeviceKind> kind) { return kind && isVirtual(*kind); });
        if (auto id = shown.selected()) {
            if (auto row = target(*id); row && isVirtual(row->kind)) {
                hiddenSelectionID_ = row->id;
                links_.clearAwaitingReturn();
                shown.setStaleClaim(std::nullopt);
                shown.setSelectedID(std::nullopt);
                shown.dropShownSurface();
                shown.setPhase(ConnectionPhase::idle());
                shown.setShowsDevices(true);
            }
        }
    } else if (!shown.selected() && hiddenSelectionID_) {
        std::string id = *std::exchange(hiddenSelectionID_, std::nullopt);
        if (auto row = target(id)) {
            links_.select(*row);
        }
    }
    inventoryChanged();
}

// --- Presence ---------------------------------------------------------------------------------

void InventoryModel::endVanishedStreams(const DeviceKinds& kinds) {
    std::set<std::string> present;
    auto live = links_.liveIDs();
    for (auto& row : targets.get()) {
        if (!kinds.contains(row.kind)) {
            continue;
        }
        if (row.availability.isReady() ||
            (row.kind == DeviceKind::iPhone && live.contains(row.id) && row.hasListedRoute)) {
            present.insert(row.id);
        }
    }
    auto ofCoveredKind = [&](const std::string& id) {
        return std::any_of(kinds.begin(), kinds.end(),
                           [&](DeviceKind kind) { return inventoryDetail::startsWith(id, idPrefix(kind)); });
    };
    std::set<std::string> gone;
    for (auto& id : live) {
        if (!ofCoveredKind(id) || present.contains(id)) {
            continue;
        }
        if (!links_.isReconnecting(id)) {
            gone.insert(id);
        }
    }
    std::set<std::string> marks;
    std::vector<std::string> repeated;
    for (auto& id : missingOnce_) {
        if (!ofCoveredKind(id)) {
            marks.insert(id);
        }
    }
    for (auto& id : gone) {
        if (missingOnce_.contains(id)) {
            repeated.push_back(id);
        } else {
            marks.insert(id);
        }
    }
    missingOnce_ = std::move(marks);
    for (auto& id : repeated) {
        std::string_view reason = inventoryDetail::startsWith(id, "avd:")   ? "The emulator was shut down."
                                  : inventoryDetail::startsWith(id, "sim:") ? "The simulator shut down."
                                                                            : "The device disconnected.";
        links_.streamEnded(id, std::string(reason));
    }
}

// --- Hidden devices ---------------------------------------------------------------------------

void InventoryModel::hide(const std::string& id) {
    if (links_.liveIDs().contains(id)) {
        throw ControlError::busy("Disconnect the device before removing it from the list.");
    }
    hiddenIDs_.insert(id);
    uses_.settings.setValue(hiddenDevicesKey, std::vector<std::string>(hiddenIDs_.begin(), hiddenIDs_.end()));
    auto rows = targets.get();
    std::erase_if(rows, [&](const DeviceTarget& row) { return row.id == id; });
    setTargets(std::move(rows));
    ShownStage& shown = stage_;
    if (shown.selected() == id) {
        shown.setSelectedID(std::nullopt);
    }
    inventoryChanged();
}

void InventoryModel::showHiddenDevices() {
    hiddenIDs_.clear();
    uses_.settings.remove(hiddenDevicesKey);
    uses_.background.start([this](std::stop_token) { return refresh(); }, "refresh for hidden devices");
}

// --- Inventory problems -----------------------------------------------------------------------

void InventoryModel::recordInventoryProblems(const std::vector<DeviceTarget>& before) {
    auto rows = targets.get();
    ErrorLog& errorLog = uses_.errorLog;
    errorLog.notePersonalNames(links_.personalNames(rows));
    std::map<std::string, DeviceAvailability> earlier;
    for (auto& row : before) {
        earlier.emplace(row.id, row.availability);
    }
    auto now = uses_.clock.wallNow();
    for (auto& row : rows) {
        if (!row.availability.isBlocked()) {
            continue;
        }
        if (auto found = earlier.find(row.id); found != earlier.end() && found->second == row.availability) {
            continue;
        }
        errorLog.record(ErrorEntry::Source::device,
                        std::string(rawValue(row.kind)) + ": " + row.availability.reason, now);
    }
}

} // namespace obrisk
