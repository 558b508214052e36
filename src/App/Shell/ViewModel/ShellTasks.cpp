#include "App/Shell/ViewModel/ShellTasks.h"

#include "Runtime/MainExecutor.h"

#include <algorithm>

namespace obrisk {

ShellTasks::~ShellTasks() {
    for (auto& [what, task] : tasks_) {
        task.cancel();
    }
}

void ShellTasks::run(const std::string& what, MainTask::Body body) {
    if (auto running = tasks_.find(what); running != tasks_.end()) {
        running->second.cancel();
    }
    std::erase_if(tasks_, [](const auto& entry) { return entry.second.isFinished(); });
    tasks_[what] = MainTask::start(main_.executor(), body, what);
}

} // namespace obrisk
