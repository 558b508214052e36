#include "App/Feedback/CrashNotice.h"

#include "App/Feedback/LaunchMarker.h"
#include "Runtime/Actor.h"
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
    std::function<bool()> look = [folder = std::move(folder), process = std::move(process),
                                  now = std::move(now), previous] {
        // A run that ended without closing left its running mark behind, whether or not the crash
        // handler had the chance to write a report. The marks go now, also on a first launch, so one
        // end is told at most once.
        bool unclosed = LaunchMarker::takeEnded(folder, process) > 0;
        return previous && (unclosed || crashedSince(previous, CrashReports::find(folder, process, now())));
    };
    // The answer goes to `done` on the main executor, or nowhere once that executor is gone.
    auto tell = [](std::function<bool()> look,
                   std::function<void(bool)> done) -> boost::asio::awaitable<void> {
        done(co_await offload(std::move(look), "crash.notice"));
    };
    spawnDetached(main.executor(), tell(std::move(look), std::move(done)), "crash.notice");
}

} // namespace obrisk
