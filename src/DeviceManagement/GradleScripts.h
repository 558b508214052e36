#pragma once

// What project detection reads from a Gradle project's scripts and a JavaScript manifest.
//
//   std::vector<std::string> modules = gradleModules("/src/Shop/android");   // {":app"}
//
// Scripts are read whole as UTF-8 (within the project-file cap); reading errors are thrown.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// The application module paths of the Gradle project in `root` (the folder of its wrapper),
// sorted: ":" first when the root build script applies the application plugin.
std::vector<std::string> gradleModules(const std::filesystem::path& root);

// "<base>.kts" when it exists, else "<base>", else nothing. Throws when the chosen one cannot be
// read as UTF-8 text.
std::optional<std::string> readGradleFile(const std::filesystem::path& folder, std::string_view base);

// The script with its comments blanked (each replaced by one space); strings stay.
std::string gradleCode(std::string_view script);

// Whether a build script applies the Android application plugin (and not with apply false).
bool hasApplicationPlugin(std::string_view script);

// Whether the folder's package.json lists "expo" or "react-native" among its dependencies or
// devDependencies. Never fails.
bool isJavaScriptMobile(const std::filesystem::path& folder) noexcept;

// The folder of a Gradle project path below `root`: ":" is root itself, ":feature:login" is
// root/feature/login.
std::filesystem::path gradleModuleFolder(const std::filesystem::path& root, std::string_view module);

} // namespace obrisk
