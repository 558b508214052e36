#pragma once

// Measures a cache folder and empties it. Measuring sums the disk space of everything below the
// folder and notes the folder's identity (device and inode); emptying works through open folder
// descriptors only, never follows a link, never crosses onto another volume and keeps the folder
// itself. A link inside the cache may point only inside it.
//
//   auto measured = CacheFileSystem::inspect(path, root, stop);
//   CacheFileSystem::validate(record, stop);      // same folder, size within 10 %
//   CacheFileSystem::clearContents(record);
//
// Failures: DeviceManagementError (unsafePath, cacheChanged), std::system_error, Cancelled.

#include "DeviceManagement/CacheModels.h"

#include <cstdint>
#include <filesystem>
#include <stop_token>

namespace obrisk::CacheFileSystem {

struct Measurement {
    std::int64_t bytes = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

Measurement inspect(const std::filesystem::path& path, const std::filesystem::path& root,
                    const std::stop_token& stop = {});
void validate(const CacheRecord& record, const std::stop_token& stop = {});
void clearContents(const CacheRecord& record);
// True when a name directly inside the folder ends in ".lock" (a running emulator's AVD).
bool hasLockFile(const std::filesystem::path& folder) noexcept;

// The path with links resolved, standardized; the standardized path when it cannot be resolved.
std::filesystem::path resolved(const std::filesystem::path& path);
// `inner` is `outer` or lies below it, by path text.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer);

} // namespace obrisk::CacheFileSystem
