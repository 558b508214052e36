#pragma once

// What a project's Gradle wrapper runs with: its task name and its environment.
//
//   auto environment = gradleEnvironment(ToolPaths::processEnvironment(), tools);
//   ProcessRequest request((project / "gradlew").string(), {gradleTaskName(":app")}, 1800, 256 << 20);
//
// The environment is the app's own with JAVA_HOME (the app's when it has the key, else the JDK
// that `javac` on PATH resolves to, else /usr/lib/jvm/default-java), ANDROID_HOME (the SDK that
// holds adb) and a PATH that puts both tools' folders first.

#include "DeviceManagement/ToolPaths.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace obrisk {

// ":app" builds ":app:assembleDebug"; the root project ":" builds ":assembleDebug".
std::string gradleTaskName(std::string_view module);

// Throws DeviceManagementError::unsupported when no Java installation is found.
std::string javaHome(const ToolPaths::Environment& environment,
                     const std::filesystem::path& fallback = "/usr/lib/jvm/default-java");

std::map<std::string, std::string>
gradleEnvironment(const ToolPaths::Environment& environment, const ToolPaths& tools,
                  const std::filesystem::path& javaFallback = "/usr/lib/jvm/default-java");

} // namespace obrisk
