#include "App/Panels/Tune/Services/TuneSvcgate.h"

#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panels/Tune/Services/TuneServiceRows.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/ErrorText.h"
#include "Runtime/Offload.h"
#include "Runtime/Text.h"

#include <type_traits>
#include <utility>

namespace obrisk {

namespace tunesvcgate_detail {

// The applies the fleet tool runs, holding what they need by value.
boost::asio::awaitable<void> applyNextBoot(std::shared_ptr<SimulatorServices> services, std::string udid,
                                           ServiceSelection selection, ServicePlan plan) {
    co_await services->apply(std::move(udid), std::move(selection), std::move(plan), {}, false, std::nullopt);
}

boost::asio::awaitable<void> applyLive(std::shared_ptr<SimulatorServices> services, std::string udid,
                                       ServiceSelection selection, ServicePreview preview) {
    co_await services->applyLive(std::move(udid), std::move(selection), std::move(preview), {}, false,
                                 std::nullopt);
}

// A call's value or its failure, so that an operation that resumes decides in one place what it writes.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr failure;
};

template <class Work, class T = typename std::invoke_result_t<Work>::value_type>
boost::asio::awaitable<Outcome<T>> attempt(Work work) {
    Outcome<T> outcome;
    try {
        outcome.value = co_await work();
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

} // namespace tunesvcgate_detail

TuneSvcgate::TuneSvcgate(FleetTool& fleet, std::shared_ptr<SimulatorServices> simulators,
                         std::shared_ptr<ProfileFileDialogs> dialogs, DeviceTarget target)
    : fleet_(fleet), simulators_(std::move(simulators)), dialogs_(std::move(dialogs)),
      target_(std::move(target)) { }

void TuneSvcgate::setTarget(DeviceTarget target) {
    if (target == target_) {
        return;
    }
    target_ = std::move(target);
    notify();
}

void TuneSvcgate::setRequested(ServiceSelection selection) {
    requested_ = std::move(selection);
    notify();
}

void TuneSvcgate::notify() const {
    if (changed) {
        changed();
    }
}

SimulatorServices& TuneSvcgate::simulators() const {
    if (!simulators_) {
        throw BackendFailure::unavailable(std::string(noServices));
    }
    return *simulators_;
}

std::string TuneSvcgate::failureText(const std::exception_ptr& failure) {
    // A helper's refusal ends in its line break, which would leave an empty line under the note.
    return std::string(text::trim(errorText(failure)));
}

// --- Derived -----------------------------------------------------------------------------------------

std::optional<std::string> TuneSvcgate::busy() const {
    return fleet_.activity(target_.id);
}

bool TuneSvcgate::changeAllowed() const {
    return services_ && services_->canChange &&
           target_.availability.kind == DeviceAvailability::Kind::stopped && !busy();
}

bool TuneSvcgate::liveChangeAllowed() const {
    return services_ && services_->canChangeLive && target_.availability.isReady() && !busy();
}

bool TuneSvcgate::openForChanges() const {
    return (changeAllowed() || liveChangeAllowed()) && !servicePreview_ && !preparingPreview_;
}

ServiceSelection TuneSvcgate::receiptSelection() const {
    if (!services_ || !services_->receipt) {
        return {};
    }
    return ServiceSelection{services_->receipt->categories, services_->receipt->serviceOverrides};
}

std::string TuneSvcgate::note() const {
    if (liveChangeAllowed()) {
        return std::string(liveNote);
    }
    return std::string(changeAllowed() ? nextBootNote : readOnlyNote);
}

std::string TuneSvcgate::applyButtonTitle() const {
    return std::string(liveChangeAllowed() ? previewLiveTitle : applyTitle);
}

bool TuneSvcgate::canApply() const {
    return openForChanges() && !(services_ && requested_ == receiptSelection());
}

bool TuneSvcgate::showsRestore() const {
    return services_ && (services_->receipt || (changeAllowed() && !services_->deferredAbsences.empty()));
}

bool TuneSvcgate::canExport() const {
    return services_ && !busy() && !exportingProfile_;
}

std::optional<std::string> TuneSvcgate::deferredNote() const {
    if (!services_ || services_->deferredAbsences.empty()) {
        return std::nullopt;
    }
    return "To remove " + std::to_string(services_->deferredAbsences.size()) +
           " temporary enable overrides, shut down and choose Restore original.";
}

// --- Operations --------------------------------------------------------------------------------------

boost::asio::awaitable<void> TuneSvcgate::refresh(std::stop_token stop) {
    settingsError_.reset();
    profileMessage_.reset();
    services_.reset();
    notify();
    // The pane's key moves again when the fleet operation ends, and that refresh reads.
    if (busy()) {
        co_return;
    }
    auto readAll = [this] { return read(); };
    auto loaded = co_await tunesvcgate_detail::attempt(std::move(readAll));
    if (stop.stop_requested()) {
        co_return;
    }
    if (loaded.failure) {
        // A catalogue read with a status that failed is read again next time.
        settingsError_ = failureText(loaded.failure);
    } else {
        catalog_ = std::move(loaded.value->first);
        services_ = std::move(loaded.value->second);
        requested_ = receiptSelection();
    }
    notify();
}

boost::asio::awaitable<std::pair<std::vector<ServiceCategory>, ServiceStatus>> TuneSvcgate::read() {
    std::vector<ServiceCategory> categories = catalog_;
    if (categories.empty()) {
        categories = co_await simulators().catalog();
    }
    ServiceStatus status = co_await simulators().status(target_.deviceID, std::nullopt);
    co_return std::make_pair(std::move(categories), std::move(status));
}

boost::asio::awaitable<void> TuneSvcgate::selectLean(std::stop_token stop) {
    if (!openForChanges()) {
        co_return;
    }
    settingsError_.reset();
    notify();
    auto ask = [this] { return simulators().leanSelection({}); };
    auto lean = co_await tunesvcgate_detail::attempt(std::move(ask));
    if (stop.stop_requested()) {
        co_return;
    }
    if (lean.failure) {
        settingsError_ = failureText(lean.failure);
    } else if (openForChanges()) {
        requested_ = std::move(*lean.value);
        profileMessage_ = std::string(leanSelected);
    }
    notify();
}

boost::asio::awaitable<void> TuneSvcgate::preparePreview(ServiceSelection selection, bool restoring,
                                                         std::stop_token stop) {
    if (!openForChanges()) {
        co_return;
    }
    preparingPreview_ = true;
    settingsError_.reset();
    notify();
    const bool live = liveChangeAllowed();
    auto ask = [this, &selection, live] { return preview(selection, live); };
    auto details = co_await tunesvcgate_detail::attempt(std::move(ask));
    if (stop.stop_requested()) {
        co_return;
    }
    preparingPreview_ = false;
    if (details.failure) {
        settingsError_ = failureText(details.failure);
    } else if (live ? liveChangeAllowed() : changeAllowed()) {
        servicePreview_ = TuneServicePreview{std::move(selection), std::move(*details.value), restoring};
    }
    notify();
}

boost::asio::awaitable<ServicePreview> TuneSvcgate::preview(const ServiceSelection& selection, bool live) {
    const std::string udid = target_.deviceID;
    if (live) {
        co_return co_await simulators().previewLive(udid, selection, {}, false, std::nullopt);
    }
    ServiceStatus fresh = co_await simulators().status(udid, std::nullopt);
    if (!fresh.canChange) {
        throw BackendFailure::unavailable(std::string(needsShutdown));
    }
    co_return co_await simulators().offlinePreview(selection, fresh.observed, fresh.receipt,
                                                   fresh.deferredAbsences, {}, false, std::nullopt);
}

void TuneSvcgate::cancelPreview() {
    servicePreview_.reset();
    notify();
}

void TuneSvcgate::confirmPreview() {
    if (!servicePreview_) {
        return;
    }
    TuneServicePreview preview = std::move(*servicePreview_);
    servicePreview_.reset();
    notify();
    // The preview says which mode it was made for; the simulator must still be in that mode.
    const bool live = preview.isLive();
    if (!(live ? liveChangeAllowed() : changeAllowed())) {
        return;
    }
    std::function<boost::asio::awaitable<void>()> apply;
    if (live) {
        apply = [services = simulators_, udid = target_.deviceID, selection = std::move(preview.selection),
                 details = std::move(preview.details)] {
            return tunesvcgate_detail::applyLive(services, udid, selection, details);
        };
    } else {
        apply = [services = simulators_, udid = target_.deviceID, selection = std::move(preview.selection),
                 plan = std::move(preview.details.plan)] {
            return tunesvcgate_detail::applyNextBoot(services, udid, selection, plan);
        };
    }
    fleet_.setSvcgate(target_, live, std::move(apply));
}

boost::asio::awaitable<void> TuneSvcgate::exportProfile(std::stop_token stop) {
    if (!canExport()) {
        co_return;
    }
    settingsError_.reset();
    profileMessage_.reset();
    servicePreview_.reset();
    notify();
    auto ask = [this] { return simulators().exportProfile(requested_); };
    auto bytes = co_await tunesvcgate_detail::attempt(std::move(ask));
    if (stop.stop_requested()) {
        co_return;
    }
    if (bytes.failure) {
        settingsError_ = failureText(bytes.failure);
        notify();
        co_return;
    }
    profileDocument_ = SimulatorProfileDocument{std::move(*bytes.value)};
    exportingProfile_ = true;
    notify();

    auto saveAs = [this] { return save(*profileDocument_); };
    auto saved = co_await tunesvcgate_detail::attempt(std::move(saveAs));
    if (stop.stop_requested()) {
        co_return;
    }
    exportingProfile_ = false;
    if (saved.failure) {
        settingsError_ = failureText(saved.failure);
    } else if (*saved.value) {
        profileMessage_ = std::string(profileExported);
    }
    notify();
}

boost::asio::awaitable<bool> TuneSvcgate::save(SimulatorProfileDocument document) {
    std::optional<std::filesystem::path> where =
        co_await dialogs_->chooseToSave(std::string(SimulatorProfileDocument::defaultName));
    if (!where) {
        co_return false;
    }
    std::function<void()> write = [document = std::move(document), file = *where] { document.write(file); };
    co_await offload(std::move(write), "save service profile");
    co_return true;
}

boost::asio::awaitable<void> TuneSvcgate::importProfile(std::stop_token stop) {
    if (!openForChanges() || importingProfile_) {
        co_return;
    }
    importingProfile_ = true;
    notify();
    auto ask = [this] { return dialogs_->chooseToOpen(); };
    auto chosen = co_await tunesvcgate_detail::attempt(std::move(ask));
    if (stop.stop_requested()) {
        co_return;
    }
    importingProfile_ = false;
    if (chosen.failure) {
        settingsError_ = failureText(chosen.failure);
        profileMessage_.reset();
    }
    notify();
    if (chosen.value && *chosen.value) {
        co_await loadProfile(std::move(**chosen.value), stop);
    }
}

boost::asio::awaitable<void> TuneSvcgate::loadProfile(std::filesystem::path file, std::stop_token stop) {
    settingsError_.reset();
    profileMessage_.reset();
    notify();
    auto ask = [this, &file] { return simulators().importProfile(file); };
    auto selection = co_await tunesvcgate_detail::attempt(std::move(ask));
    if (stop.stop_requested()) {
        co_return;
    }
    if (selection.failure) {
        settingsError_ = failureText(selection.failure);
    } else if (openForChanges()) {
        requested_ = std::move(*selection.value);
        profileMessage_ = std::string(profileLoaded);
    } else {
        // Whatever closed the section meanwhile (a fleet operation, a preview), the profile waits.
        settingsError_ = std::string(importNeedsShutdown);
    }
    notify();
}

} // namespace obrisk
