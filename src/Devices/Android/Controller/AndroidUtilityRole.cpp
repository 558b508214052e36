#include "Devices/Android/Controller/AndroidUtilityRole.h"

#include "Devices/Android/Controller/AndroidUtilityCalls.h"

namespace obrisk {

// Each call struct is named before it is awaited, so it outlives the awaited call.

std::set<std::string, std::less<>> AndroidUtilityRole::supportedUtilities() const {
    return AndroidUtilityCalls::supportedUtilities();
}

boost::asio::awaitable<JSONValue> AndroidUtilityRole::utility(std::string name, JSONObject arguments,
                                                              std::stop_token stop) {
    auto self = keepAlive();
    AndroidUtilityCalls calls = utilityCalls();
    co_return co_await calls.utility(std::move(name), std::move(arguments), std::move(stop));
}

boost::asio::awaitable<void> AndroidUtilityRole::pressNamed(std::string name,
                                                            std::vector<ControlModifier> modifiers,
                                                            std::stop_token stop) {
    auto self = keepAlive();
    AndroidUtilityCalls calls = utilityCalls();
    co_await calls.pressNamed(std::move(name), std::move(modifiers), std::move(stop));
}

} // namespace obrisk
