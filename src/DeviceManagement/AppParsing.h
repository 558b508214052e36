#pragma once

// Strict parsers of the app and process listings that the device tools print, and the checks on
// app identifiers and archive entries. Pure functions: they run nothing.
//
// Every listing parser fails the whole listing on the first bad row with
// malformedOutput("Invalid app command output").

#include "DeviceManagement/ManagedPlatform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// Returns the identifier unchanged when it is a safe app identifier (an ASCII letter or digit,
// then ASCII letters, digits, ".", "_" or "-", at most 512 bytes); else throws
// invalidInput("Invalid app identifier").
std::string checkedAppIdentifier(std::string_view identifier);

// A file URL's parts, as far as the listings use them.
struct FileURL {
    std::optional<std::string> host;
    std::string path; // percent-decoded

    // "." and ".." resolved, trailing "/" dropped.
    std::string standardizedPath() const;
    std::string pathExtension() const;
};

// std::nullopt unless `text` is a well-formed "file:" URL.
std::optional<FileURL> parseFileURL(std::string_view text);

// The path of `text` when it is an absolute path or a local file URL.
std::optional<std::string> localPath(std::string_view text);

// Removes "." and ".." components of an absolute path and any trailing "/".
std::string standardizePath(std::string_view path);

namespace AppParsing {

struct DeviceApp {
    std::string bundleIdentifier;
    std::string name;
    std::optional<std::string> version;
    std::string url;
    std::optional<bool> isSystemApp;

    bool operator==(const DeviceApp&) const = default;
};

std::vector<InstalledApp> simulator(std::string_view output);
std::vector<DeviceApp> deviceApps(std::string_view output);
std::vector<InstalledApp> iPhone(std::string_view output);
std::vector<InstalledApp> android(std::string_view output, bool isSystem);
std::vector<std::int32_t> processIDs(std::string_view output, std::string_view appURL);
// Throws unless every archive entry is a plainly named regular file or folder.
void validateIPAEntries(std::string_view names, std::string_view details);

} // namespace AppParsing

} // namespace obrisk
