#include "DeviceManagement/GradleEnvironment.h"

#include "DeviceManagement/DeviceManagementError.h"

#include <system_error>

#include <unistd.h>

namespace obrisk {

std::string gradleTaskName(std::string_view module) {
    return module == ":" ? std::string(":assembleDebug") : std::string(module) + ":assembleDebug";
}

std::string javaHome(const ToolPaths::Environment& environment, const std::filesystem::path& fallback) {
    namespace fs = std::filesystem;
    if (auto own = environment.find("JAVA_HOME"); own != environment.end()) {
        return own->second;
    }
    if (auto jdk = installationOnPath(
            environment, "javac", [](const fs::path& javac) { return ::access(javac.c_str(), X_OK) == 0; })) {
        return jdk->string();
    }
    std::error_code error;
    if (fs::is_directory(fallback, error)) {
        return fallback.string();
    }
    throw DeviceManagementError::unsupported("No Java installation was found; set JAVA_HOME to a JDK.");
}

std::map<std::string, std::string> gradleEnvironment(const ToolPaths::Environment& environment,
                                                     const ToolPaths& tools,
                                                     const std::filesystem::path& javaFallback) {
    std::map<std::string, std::string> child(environment.begin(), environment.end());
    const std::string java = javaHome(environment, javaFallback);
    const std::string sdk = tools.adb.parent_path().parent_path().string();
    child["JAVA_HOME"] = java;
    child["ANDROID_HOME"] = sdk;
    std::string path = java + "/bin:" + sdk + "/platform-tools";
    if (auto own = environment.find("PATH"); own != environment.end()) {
        path += ":" + own->second;
    }
    child["PATH"] = path + ":/usr/bin:/bin:/usr/sbin:/sbin";
    return child;
}

} // namespace obrisk
