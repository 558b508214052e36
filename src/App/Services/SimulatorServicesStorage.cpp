// The cleanup calls' answers for simulator services that clean nothing.

#include "App/Services/SimulatorServices.h"
#include "DeviceManagement/BackendFailure.h"

namespace obrisk {

namespace simulatorservicesstorage_detail {

constexpr std::string_view noCleanup = "These simulator services clean up no storage.";

} // namespace simulatorservicesstorage_detail

boost::asio::awaitable<CleanupPreview> SimulatorServices::previewCleanup(std::string,
                                                                         std::set<CleanupCategory>, Set) {
    throw BackendFailure::unavailable(std::string(simulatorservicesstorage_detail::noCleanup));
    co_return CleanupPreview{};
}

boost::asio::awaitable<std::vector<StorageRecovery>> SimulatorServices::storageRecoveries(std::string, Set) {
    throw BackendFailure::unavailable(std::string(simulatorservicesstorage_detail::noCleanup));
    co_return std::vector<StorageRecovery>{};
}

boost::asio::awaitable<void> SimulatorServices::changeStorage(std::string, StorageOperation, std::string,
                                                              std::optional<std::set<CleanupCategory>>, Set) {
    throw BackendFailure::unavailable(std::string(simulatorservicesstorage_detail::noCleanup));
    co_return;
}

} // namespace obrisk
