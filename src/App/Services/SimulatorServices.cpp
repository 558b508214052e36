#include "App/Services/SimulatorServices.h"

#include "DeviceManagement/BackendFailure.h"

namespace obrisk {

namespace simulatorservices_detail {

constexpr std::string_view noProfiles = "These simulator services keep no service profiles.";
constexpr std::string_view noArchives = "These simulator services keep no storage archives.";
constexpr std::string_view liveMoved = "The simulator boot or service plan changed. Preview again.";

} // namespace simulatorservices_detail

boost::asio::awaitable<ServiceLiveOutcome>
SimulatorServices::applyLive(std::string udid, ServiceSelection selection, ServicePreview preview,
                             std::set<std::string> required, bool reconcile, Set set, std::stop_token stop) {
    ServicePreview fresh = co_await previewLive(udid, std::move(selection), required, reconcile, set, stop);
    // What the person saw matters, not the wording: the affected features are not compared.
    const bool same = preview.bootPID && fresh.bootPID && *preview.bootPID == *fresh.bootPID &&
                      preview.plan == fresh.plan && preview.launchdChanges == fresh.launchdChanges &&
                      preview.deferredAbsences == fresh.deferredAbsences &&
                      preview.journalBytes == fresh.journalBytes;
    if (!same) {
        throw BackendFailure::unavailable(std::string(simulatorservices_detail::liveMoved));
    }
    co_return co_await applyConfirmedLive(std::move(udid), std::move(fresh), std::move(required),
                                          std::move(set), std::move(stop));
}

boost::asio::awaitable<std::vector<ServiceCategory>> SimulatorServices::catalog() {
    throw BackendFailure::unavailable(std::string(simulatorservices_detail::noProfiles));
    co_return std::vector<ServiceCategory>{};
}

boost::asio::awaitable<std::string> SimulatorServices::exportProfile(ServiceSelection) {
    throw BackendFailure::unavailable(std::string(simulatorservices_detail::noProfiles));
    co_return std::string{};
}

boost::asio::awaitable<ServiceSelection> SimulatorServices::importProfile(std::filesystem::path) {
    throw BackendFailure::unavailable(std::string(simulatorservices_detail::noProfiles));
    co_return ServiceSelection{};
}

boost::asio::awaitable<std::string> SimulatorServices::storageArchive(std::string, StorageArchiveOperation,
                                                                      std::filesystem::path,
                                                                      std::optional<std::string>,
                                                                      std::optional<std::string>, Set) {
    throw BackendFailure::unavailable(std::string(simulatorservices_detail::noArchives));
    co_return std::string{};
}

} // namespace obrisk
