#include "Devices/Simulator/Controller/SimUtilityRole.h"

#include "Devices/Simulator/Controller/SimUtilities.h"

namespace obrisk {

// --- Utilities -------------------------------------------------------------------------------------

std::set<std::string, std::less<>> SimUtilityRole::supportedUtilities() const {
    return SimUtilities::supported();
}

boost::asio::awaitable<JSONValue> SimUtilityRole::utility(std::string name, JSONObject arguments,
                                                          std::stop_token stop) {
    co_return co_await utilities().run(std::move(name), std::move(arguments), std::move(stop));
}

} // namespace obrisk
