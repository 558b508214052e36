#pragma once

// Reading the small text files of a project (Gradle scripts, manifests, output metadata, property
// lists) with a size cap, so that a huge or endless file (a FIFO, /dev/zero behind a link) never
// fills memory.
//
//   std::optional<std::string> text = readProjectFile(folder / "build.gradle");   // nothing: absent
//
// Failures: std::system_error (unreadable, a folder), DeviceManagementError::unsupported for a
// file beyond the cap.

#include "Runtime/JSONValue.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <dirent.h>

namespace obrisk {

// Project files are text of a few hundred KiB at most.
inline constexpr std::size_t projectFileCap = 4 << 20;

// The whole file; std::nullopt when nothing exists at the path.
std::optional<std::string> readProjectFile(const std::filesystem::path& file,
                                           std::size_t cap = projectFileCap);

// The file when it exists, can be read within the cap and is valid UTF-8; otherwise nothing.
std::optional<std::string> readProjectTextQuietly(const std::filesystem::path& file,
                                                  std::size_t cap = projectFileCap) noexcept;

// The file's top-level JSON object; nothing when it cannot be read, parsed, or is no object.
std::optional<JSONValue> readProjectJSONObject(const std::filesystem::path& file,
                                               std::size_t cap = projectFileCap) noexcept;

// The kind of an entry of a folder being listed, the entry itself and not what a link names. The
// listing gives it where the file system records kinds, so a walk over many entries looks none of
// them up; otherwise the entry is looked up in `folder`. Unknown when that lookup fails.
enum class ListedKind { unknown, directory, link, other };
ListedKind listedKind(DIR* folder, const dirent& entry) noexcept;

// Whether a package manifest lists `name` among its "dependencies" or "devDependencies" objects.
bool manifestDepends(const JSONValue& manifest, std::string_view name);

} // namespace obrisk
