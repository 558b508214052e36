#pragma once

// Folders and files that only this user could have put there: of the kind expected (never a link),
// owned by the effective user, and writable by neither their group nor others. What another account
// can plant or rewrite, in a shared folder such as /tmp, never passes.
//
//   OwnedDescriptor folder = openPrivate(AT_FDCWD, "/tmp/android-me/avd/running", EntryKind::folder);
//   for (const std::string& name : privateFolderNames(folder.get())) {
//       if (auto text = readPrivateFile(folder.get(), name, 1 << 20)) { ... }
//   }
//
// Each entry is opened without following a link and judged by what was opened, so a rename in
// between cannot swap in another. Light header.

#include "Runtime/OwnedDescriptor.h"

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

enum class EntryKind { folder, file };

// Whether `info` describes an entry of `kind` that is this user's alone to change.
bool isPrivateEntry(const struct stat& info, EntryKind kind) noexcept;

// `path` (relative to the folder `at`, or AT_FDCWD) opened for reading, when it passes; nothing when
// it is missing, unreadable or fails the check.
OwnedDescriptor openPrivate(int at, const std::string& path, EntryKind kind) noexcept;

// The names in an open folder, in the order the folder lists them; "." and ".." are left out.
std::vector<std::string> privateFolderNames(int folder);

// The text of the file `name` in the open folder, when it passes and holds at most `limit` bytes.
std::optional<std::string> readPrivateFile(int folder, const std::string& name, std::size_t limit);

} // namespace obrisk
