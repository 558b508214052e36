// Repairing a simulator clone's references into the simulator it was copied from: both simulators
// are checked in the listing (shut-down simulators of the one supported runtime, members of the set
// named), and perfprobe previews, repairs, restores or finalises. The app touches no file itself.

#include "App/Services/PerfprobeHelper.h"
#include "App/Services/SvcgateServices.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Cancellation.h"

#include <filesystem>

namespace obrisk {

boost::asio::awaitable<std::string> SvcgateServices::cloneRepair(std::string source, std::string clone,
                                                                 ControlPerformanceAction action,
                                                                 std::optional<std::string> expect, Set set,
                                                                 std::stop_token stop) {
    co_return co_await refusing(cloneRepairOf(std::move(source), std::move(clone), action, std::move(expect),
                                              std::move(set), std::move(stop)));
}

boost::asio::awaitable<std::string> SvcgateServices::cloneRepairOf(std::string source, std::string clone,
                                                                   ControlPerformanceAction action,
                                                                   std::optional<std::string> expect, Set set,
                                                                   std::stop_token stop) {
    const std::vector<Listed> listed = co_await inventory(set, stop);
    auto member = [&](const std::string& udid) {
        const std::string id = simulatorID(udid);
        auto found = std::find_if(listed.begin(), listed.end(), [&](const Listed& device) {
            return device.runtime == supportedRuntime && device.udid == id;
        });
        if (found == listed.end() || found->state != "Shutdown" || !found->dataPath) {
            refuse("Clone repair requires two shut-down iOS 27.2 simulators.");
        }
        if (set) {
            set->checkMember(id, found->dataPath, locations_.otherSets, refuser());
        }
        return JSONValue::object({{"udid", id}, {"data_directory", *found->dataPath}});
    };
    JSONObject pair{{"source", member(source)}, {"clone", member(clone)}};
    std::error_code error;
    if (!locations_.logsFolder.empty() && std::filesystem::is_directory(locations_.logsFolder, error)) {
        pair.emplace("logs_directory", locations_.logsFolder);
    }

    std::string word;
    JSONValue request;
    switch (action) {
    case ControlPerformanceAction::clonePreview:
    case ControlPerformanceAction::cloneRestore:
        word = action == ControlPerformanceAction::clonePreview ? "ios-clone-repair-preview"
                                                                : "ios-clone-repair-restore";
        request = JSONValue(std::move(pair));
        break;
    case ControlPerformanceAction::cloneRepair:
    case ControlPerformanceAction::cloneFinalize:
        if (!expect) {
            throw ControlInvalid("Preview the clone before changing it.");
        }
        word = action == ControlPerformanceAction::cloneRepair ? "ios-clone-repair"
                                                               : "ios-clone-repair-finalize";
        request = JSONValue::object({{"target", JSONValue(std::move(pair))}, {"expect", *expect}});
        break;
    default:
        throw ControlInvalid("Unknown simulator clone action.");
    }
    // A cancelled call starts no helper. Once it runs, the helper is left to finish: a repair, restore or
    // finalise stopped half way would leave the clone's files part changed, so only its time limit ends it.
    throwIfCancelled(stop);
    PerfprobeHelper helper(model_, locations_.helperFolder);
    std::vector<std::string> words{std::move(word), request.encoded()};
    co_return co_await helper.run(std::move(words), std::chrono::seconds{60}, std::stop_token{});
}

} // namespace obrisk
