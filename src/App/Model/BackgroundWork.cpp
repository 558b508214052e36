#include "App/Model/BackgroundWork.h"

#include "Runtime/MainExecutor.h"

#include <algorithm>

namespace obrisk {

BackgroundWork::~BackgroundWork() {
    for (const MainTask& task : tasks_) {
        task.cancel();
    }
}

void BackgroundWork::start(const MainTask::Body& body, std::string what) {
    std::erase_if(tasks_, [](const MainTask& task) { return task.isFinished(); });
    tasks_.push_back(MainTask::start(main_.executor(), body, std::move(what)));
}

bool BackgroundWork::isRunning() const {
    return std::any_of(tasks_.begin(), tasks_.end(), [](const MainTask& task) { return !task.isFinished(); });
}

} // namespace obrisk
