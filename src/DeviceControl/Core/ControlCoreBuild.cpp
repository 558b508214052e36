#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Core/ControlCore.h"

#include <unistd.h>

namespace obrisk {

ControlReply ControlCore::helloReply() const {
    JSONObject reply{
        {"protocol", JSONValue(1)},
        {"tools", JSONValue(static_cast<std::int64_t>(ControlTools::names().size()))},
        {"pid", JSONValue(static_cast<std::int64_t>(::getpid()))},
    };
    if (buildPolicy_.build) {
        reply["build"] = JSONValue(*buildPolicy_.build);
    }
    return ControlReply{JSONValue(std::move(reply)), {}};
}

ControlReply ControlCore::replaceReply(ControlClientID client) const {
    auto refusal = [](std::string reason) {
        return ControlReply{
            JSONValue(JSONObject{{"replaced", JSONValue(false)}, {"reason", JSONValue(std::move(reason))}}),
            {}};
    };
    if (!buildPolicy_.replace) {
        return refusal("It was opened by a person, so it stays open. Quit it and retry.");
    }
    // The holders are ordered by id, so the first one found is the smallest.
    for (const auto& [device, holder] : holders_.all()) {
        std::optional<ControlClientID> user = ControlHolders::activeClient(holder);
        if (!user) {
            continue;
        }
        if (*user != client) {
            return refusal("Another agent is using " + device +
                           ", so the helper stays until that agent is done. Retry after that.");
        }
    }
    std::string own = std::to_string(client);
    for (const auto& request : pool_.admission().requests()) {
        if (request.owner != own) {
            return refusal("Another agent is waiting for a device, so the helper stays until that agent is "
                           "done. Retry after "
                           "that.");
        }
    }
    buildPolicy_.replace();
    return ControlReply{JSONValue(JSONObject{{"replaced", JSONValue(true)}}), {}};
}

} // namespace obrisk
