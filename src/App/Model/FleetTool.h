#pragma once

// The fleet tool's state as the model reads and clears it: which devices a fleet operation
// (boot, shut down, erase, ...) is working on, the new-device form and the erase confirmation,
// and the operations still running, which quitting gives a short grace.
// The fleet panel's operations build on this object.

#include "Runtime/Observable.h"
#include "Runtime/OneShot.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class DevicesModel;

class FleetTool {
public:
    virtual ~FleetTool() = default;

    // Device id to the short activity word of the operation running on it ("booting", ...).
    Observable<std::map<std::string, std::string>> busy;
    Observable<bool> showsCreate{false};
    // The id of the device whose erase confirmation is shown.
    Observable<std::optional<std::string>> confirmingErase;

    // Each running operation's completion latch, by operation id; an entry leaves when its
    // operation ends.
    std::map<std::string, OneShot<>> inFlight;

    // Set when refreshing starts; the model outlives every tool it owns.
    DevicesModel* model = nullptr;

    std::optional<std::string> activity(const std::string& id) const {
        auto words = busy.get();
        auto found = words.find(id);
        return found == words.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

    std::vector<OneShot<>> runningOperations() const {
        std::vector<OneShot<>> running;
        for (const auto& [id, done] : inFlight) {
            running.push_back(done);
        }
        return running;
    }
};

} // namespace obrisk
