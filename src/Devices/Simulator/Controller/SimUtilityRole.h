#pragma once

// The simulator controller's utilities, each carried out by the controller's SimUtilities.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Session/DeviceController.h"

#include <set>
#include <string>

namespace obrisk {

class SimUtilities;

class SimUtilityRole : public DeviceUtilityController {
public:
    std::set<std::string, std::less<>> supportedUtilities() const override;
    boost::asio::awaitable<JSONValue> utility(std::string name, JSONObject arguments,
                                              std::stop_token stop = {}) override;

private:
    virtual SimUtilities& utilities() = 0;
};

} // namespace obrisk
