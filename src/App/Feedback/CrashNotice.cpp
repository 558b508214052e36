#include "App/Feedback/CrashNotice.h"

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
    // Only a report tells of an abnormal end: a run that left none (killed outright, or the
    // computer went down with it) raises no notice.
    std::function<bool()> look = [folder = std::move(folder), process = std::move(process),
                                  now = std::move(now), previous] {
        return crashedSince(previous, CrashReports::find(folder, process, now()));
    };
    // The answer goes to `done` on the main executor, or nowhere once that executor is gone.
    auto tell = [](std::function<bool()> look,
                   std::function<void(bool)> done) -> boost::asio::awaitable<void> {
        done(co_await offload(std::move(look), "crash.notice"));
    };
    spawnDetached(main.executor(), tell(std::move(look), std::move(done)), "crash.notice");
}

} // namespace obrisk
