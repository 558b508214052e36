#include "DeviceControl/Socket/ControlLauncher.h"

#include "Runtime/Environment.h"

#include "DeviceControl/Socket/ControlSocket.h"
#include "Runtime/Clock.h"
#include "Runtime/DetachedProgram.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace obrisk::ControlLauncher {

namespace {

constexpr std::string_view appVariable = "OBRISK_DEVICES_APP";
constexpr std::string_view appName = "ObriskDevices";

bool exists(const std::string& path) {
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

} // namespace

Environment processEnvironment() {
    return obrisk::processEnvironment();
}

std::string ownFolder() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        executable = std::filesystem::absolute(program_invocation_name, error);
    }
    auto resolved = std::filesystem::weakly_canonical(executable, error);
    return (error ? executable : resolved).parent_path().string();
}

std::optional<std::string> findApp(const Environment& environment) {
    std::vector<std::string> candidates;
    if (auto given = environment.find(std::string(appVariable)); given != environment.end()) {
        candidates.push_back(given->second);
    }
    candidates.push_back(ownFolder() + "/" + std::string(appName));
    for (const auto& candidate : candidates) {
        if (exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

Environment appEnvironment(const Environment& environment) {
    Environment result = environment;
    result.erase(std::string(appVariable));
    return result;
}

int launchAndConnect(std::string_view path, std::chrono::milliseconds patience,
                     const Environment& environment, Clock& clock) {
    auto app = findApp(environment);
    if (!app || !startDetached(*app, {"--agent"}, appEnvironment(environment))) {
        return -1;
    }
    auto deadline = clock.now() + patience;
    while (clock.now() < deadline) {
        if (int descriptor = ControlSocket::connect(path); descriptor >= 0) {
            return descriptor;
        }
        clock.sleepFor(std::chrono::milliseconds(20));
    }
    return -1;
}

int launchAndConnect(std::string_view path, std::chrono::milliseconds patience) {
    return launchAndConnect(path, patience, processEnvironment(), Clock::live());
}

} // namespace obrisk::ControlLauncher
