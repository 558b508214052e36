#pragma once

// The Android controller's utilities (reconnecting the stream, asking the person, a build and run,
// and the rest AndroidUtilityCalls offers) and its named keys, each carried out by an
// AndroidUtilityCalls the controller makes per call. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "Devices/Common/ControllerRole.h"

#include <set>
#include <string>
#include <vector>

namespace obrisk {

struct AndroidUtilityCalls;

class AndroidUtilityRole : public DeviceUtilityController, public virtual ControllerRole {
public:
    std::set<std::string, std::less<>> supportedUtilities() const override;
    boost::asio::awaitable<JSONValue> utility(std::string name, JSONObject arguments,
                                              std::stop_token stop = {}) override;
    boost::asio::awaitable<void> pressNamed(std::string name, std::vector<ControlModifier> modifiers,
                                            std::stop_token stop = {}) override;

private:
    // The calls over the controller's work and shell, with its hooks.
    virtual AndroidUtilityCalls utilityCalls() = 0;
};

} // namespace obrisk
