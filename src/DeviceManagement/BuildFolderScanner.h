#pragma once

// Finds the app projects in a folder tree: Xcode, Gradle, React Native, Expo and Flutter folders,
// breadth first down to a depth bound, never inside a project, a dependency folder, build output,
// a bundle or a symbolic link.
//
//   auto projects = BuildFolderScanner::scan("/src", 4, 300);
//
// It starts no child programs and reads only "pubspec.yaml" and "package.json" (the latter not
// beyond 999,999 bytes). It never fails: whatever cannot be listed or read counts as empty.

#include "DeviceManagement/ScannedProject.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

namespace BuildFolderScanner {

std::vector<ScannedProject> scan(const std::filesystem::path& root, int maxDepth, int limit);

// The project `folder` is, judged from the names of its entries; nothing when it is none.
std::optional<ScannedProject> project(const std::filesystem::path& folder,
                                      const std::vector<std::filesystem::path>& children);

// expo or reactNative from a package.json's dependencies; nothing otherwise.
std::optional<ScannedProject::Kind> javaScriptKind(const std::filesystem::path& manifest);

// Folder names the walk never enters, and extensions (without the dot) of bundle folders.
const std::set<std::string, std::less<>>& skipped();
const std::set<std::string, std::less<>>& bundles();

} // namespace BuildFolderScanner

} // namespace obrisk
