#include "App/Feedback/CrashNotice.h"

#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"

#include <thread>

namespace obrisk {

bool CrashNotice::crashedSince(std::optional<FeedbackTime> previousLaunch,
                               const std::vector<CrashReports::Found>& found) {
    return previousLaunch && !found.empty() && found.front().date > *previousLaunch;
}

void CrashNotice::checkSinceLastLaunch(MainExecutor& main, Settings& settings, std::filesystem::path folder,
                                       std::string process, std::function<FeedbackTime()> now,
                                       std::function<void(bool crashed)> done) {
    auto previous = CrashReports::rememberLaunch(settings, now());
    if (!previous) {
        main.post([done = std::move(done)] { done(false); });
        return;
    }
    offloadDetached(
        [&main, folder = std::move(folder), process = std::move(process), now = std::move(now),
         done = std::move(done), previous] {
            bool crashed = crashedSince(previous, CrashReports::find(folder, process, now()));
            main.post([done, crashed] { done(crashed); });
        },
        "crash.notice");
}

} // namespace obrisk
