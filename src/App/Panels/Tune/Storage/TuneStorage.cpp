#include "App/Panels/Tune/Storage/TuneStorage.h"

#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panes/PaneSummary.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/ErrorText.h"
#include "Runtime/Text.h"
#include "Runtime/UUID.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace obrisk {

namespace tunestorage_detail {

// A helper's refusal ends in its line break, which would leave an empty line under the note.
std::string failureText(const std::exception_ptr& failure) {
    return std::string(text::trim(errorText(failure)));
}

} // namespace tunestorage_detail

TuneStorage::TuneStorage(FleetTool& fleet, std::shared_ptr<SimulatorServices> simulators,
                         std::optional<DeviceTarget> target)
    : fleet_(fleet), simulators_(std::move(simulators)), target_(std::move(target)) { }

void TuneStorage::setTarget(DeviceTarget target) {
    if (target_ && *target_ == target) {
        return;
    }
    target_ = std::move(target);
    notify();
}

// --- Derived -----------------------------------------------------------------------------------------

bool TuneStorage::busy() const {
    return target_ && fleet_.activity(target_->id).has_value();
}

bool TuneStorage::canScan() const {
    return target_ && !busy() && !scanning_ && !preview_;
}

bool TuneStorage::categoriesEnabled() const {
    return !busy() && !scanning_ && !preview_;
}

bool TuneStorage::canPreview() const {
    return categoriesEnabled() && !selected_.empty();
}

bool TuneStorage::canRestore() const {
    return !busy() && !scanning_;
}

bool TuneStorage::showsArchive() const {
    return target_ && recoveries_;
}

bool TuneStorage::archiveEnabled() const {
    return !busy() && !scanning_ && !preview_;
}

bool TuneStorage::showsRecoveryRows() const {
    return target_ && recoveries_ && !recoveries_->empty();
}

bool TuneStorage::showsCategories() const {
    return target_ && recoveries_ && recoveries_->empty();
}

// --- Texts -------------------------------------------------------------------------------------------

std::string TuneStorage::sizeText(std::uint64_t bytes) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return PaneSummary::caches(std::min(bytes, largest));
}

std::string TuneStorage::categoryLabel(std::string_view category) {
    std::string label;
    bool wordStart = true;
    for (char c : category) {
        if (c == '-') {
            label += ' ';
            wordStart = true;
            continue;
        }
        auto byte = static_cast<unsigned char>(c);
        label += static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
        wordStart = c == ' ';
    }
    return label;
}

std::string TuneStorage::reasonText(std::string_view reason) {
    std::string text(reason);
    std::replace(text.begin(), text.end(), '-', ' ');
    return text;
}

std::string TuneStorage::recoveryText(std::int64_t movedEntries) {
    return std::to_string(movedEntries) + " entries in recovery";
}

std::string TuneStorage::toggleTitle(CleanupCategory category) {
    switch (category) {
    case CleanupCategory::caches:
        return "Caches";
    case CleanupCategory::logs:
        return "Logs";
    case CleanupCategory::temporary:
        return "Temporary files";
    case CleanupCategory::linguisticData:
        break;
    }
    return "Downloaded language data";
}

std::string TuneStorage::moveMessage(std::uint64_t estimatedBytes) {
    return "Move " + sizeText(estimatedBytes) + " to recovery on this volume.";
}

// --- Operations --------------------------------------------------------------------------------------

void TuneStorage::request(Action action) {
    scanning_ = true;
    read_ = Read{UUID::random().lowerText(), action};
    notify();
}

void TuneStorage::requestScan() {
    if (canScan()) {
        request(Action::scan);
    }
}

void TuneStorage::requestPreview() {
    if (target_ && canPreview() && showsCategories()) {
        request(Action::preview);
    }
}

void TuneStorage::setCategory(CleanupCategory category, bool on) {
    if (!categoriesEnabled()) {
        return;
    }
    if (on) {
        selected_.insert(category);
    } else {
        selected_.erase(category);
    }
    notify();
}

boost::asio::awaitable<void> TuneStorage::runRead(std::stop_token stop) {
    if (!read_ || !target_) {
        co_return;
    }
    const Read asked = *read_;
    const std::string udid = target_->deviceID;
    // A run that was stopped, or whose read a newer one replaced, writes nothing more.
    auto current = [&] { return !stop.stop_requested() && read_ == asked; };
    error_.reset();
    std::exception_ptr failure;
    if (asked.action == Action::preview) {
        notify();
        std::optional<CleanupPreview> previewed;
        try {
            previewed = co_await simulators().previewCleanup(udid, selected_, std::nullopt);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!current()) {
            co_return;
        }
        preview_ = std::move(previewed);
    } else {
        report_.reset();
        notify();
        std::optional<StorageReport> scanned;
        try {
            scanned = StorageReport::decode(co_await simulators().storage(udid, std::nullopt));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!current()) {
            co_return;
        }
        report_ = std::move(scanned);
    }
    if (failure) {
        error_ = tunestorage_detail::failureText(failure);
    }
    scanning_ = false;
    notify();
}

boost::asio::awaitable<void> TuneStorage::loadRecoveries(std::stop_token stop) {
    if (!target_ || busy()) {
        co_return;
    }
    recoveryError_.reset();
    notify();
    std::optional<std::vector<StorageRecovery>> listed;
    std::exception_ptr failure;
    try {
        listed = co_await simulators().storageRecoveries(target_->deviceID, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stop.stop_requested()) {
        co_return;
    }
    if (failure) {
        recoveryError_ = tunestorage_detail::failureText(failure);
    } else {
        recoveries_ = std::move(listed);
    }
    notify();
}

void TuneStorage::closeReview() {
    preview_.reset();
    notify();
}

void TuneStorage::confirmMove() {
    if (!preview_ || !target_) {
        return;
    }
    std::string expect = preview_->expect;
    preview_.reset();
    notify();
    fleet_.changeSimulatorStorage(*target_, StorageOperation::stage, std::move(expect), selected_);
}

void TuneStorage::restore(const StorageRecovery& recovery) {
    if (!target_ || !canRestore()) {
        return;
    }
    fleet_.changeSimulatorStorage(*target_, StorageOperation::restore, recovery.expect, std::nullopt);
}

SimulatorServices& TuneStorage::simulators() const {
    if (!simulators_) {
        throw BackendFailure::unavailable(std::string(noServices));
    }
    return *simulators_;
}

void TuneStorage::notify() const {
    if (changed) {
        changed();
    }
}

} // namespace obrisk
