#pragma once

// What the capture controls show: which devices record, since when and into which file, and a
// count of screenshots of the shown device that fires the shutter flash on every change.
//
//   auto s = model.capture().tool().shots.observe([](std::int64_t) { flash(); });
//   bool on = model.capture().tool().isRecording(model.shown().selectedID.get());
//
// Lives on the main executor with the model that owns it. Light header: standard library only.

#include "Runtime/Observable.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace obrisk {

class CaptureTool {
public:
    struct Recording {
        std::chrono::system_clock::time_point started; // when the device confirmed the start
        std::filesystem::path file; // where the recording was asked to go
        bool operator==(const Recording&) const = default;
    };

    Observable<std::map<std::string, Recording>> recordings;
    Observable<std::int64_t> shots{0};
    // Devices whose recording is being started or stopped right now.
    std::set<std::string> changing;

    bool isRecording(const std::optional<std::string>& id) const {
        return id && recordings.get().contains(*id);
    }
    std::optional<Recording> recording(const std::optional<std::string>& id) const {
        if (!id) {
            return std::nullopt;
        }
        auto all = recordings.get();
        auto found = all.find(*id);
        return found == all.end() ? std::nullopt : std::optional<Recording>(found->second);
    }
    // Stores the recording under the id, or removes the entry when none is given.
    void set(const std::optional<Recording>& value, const std::string& id) {
        recordings.update([&](std::map<std::string, Recording>& all) {
            if (value) {
                all.insert_or_assign(id, *value);
            } else {
                all.erase(id);
            }
        });
    }
};

} // namespace obrisk
