#include "App/Control/ControlLaunch.h"

#include "Runtime/Paths.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace obrisk {

namespace controllaunch_detail {

std::vector<std::string> ownArguments() {
    std::vector<std::string> arguments;
    std::string text = readWholeFile("/proc/self/cmdline").value_or("");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::mutex quitLock;
std::function<void()> quitHandler;

} // namespace controllaunch_detail

bool ControlLaunch::isHeadless(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--agent") != arguments.end();
}

bool ControlLaunch::isHeadless() {
    static const bool headless = isHeadless(controllaunch_detail::ownArguments());
    return headless;
}

bool AppFocus::isSelfTest() {
    static const bool selfTest = std::getenv("OBRISK_DEVICES_SELFTEST") != nullptr;
    return selfTest;
}

void AppQuit::install(std::function<void()> terminate) {
    std::lock_guard lock(controllaunch_detail::quitLock);
    controllaunch_detail::quitHandler = std::move(terminate);
}

void AppQuit::request() {
    std::function<void()> terminate;
    {
        std::lock_guard lock(controllaunch_detail::quitLock);
        terminate = controllaunch_detail::quitHandler;
    }
    if (terminate) {
        terminate();
    }
}

} // namespace obrisk
