#include "App/Services/SimulatorServices.h"

#include "DeviceManagement/BackendFailure.h"

namespace obrisk {

namespace simulatorservices_detail {

constexpr std::string_view noProfiles = "These simulator services keep no service profiles.";
constexpr std::string_view noArchives = "These simulator services keep no storage archives.";

} // namespace simulatorservices_detail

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
