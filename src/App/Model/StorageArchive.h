#pragma once

// A simulator's pending recoveries and the copies of one on another volume: the records perfprobe
// answers in, the five archive steps with the subcommand and the busy text of each, and the archive
// token a folder's name carries.
//
//   auto token = StorageArchive::token("/mnt/usb/storage-archive-<64 hex digits>");   // "sha256:<hex>"
//   std::string_view word = StorageArchive::subcommand(StorageArchiveOperation::verify);
//
// Pure functions; light header.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

enum class StorageArchiveOperation { archive, verify, previewReclaim, reclaim, importArchive };

struct StorageArchive {
    static constexpr std::string_view folderPrefix = "storage-archive-";
    static constexpr std::string_view notLocal = "Choose a folder on a local volume.";
    static constexpr std::string_view notStaged = "Stage the selected storage before archiving.";
    static constexpr std::string_view notArchive = "Choose the storage archive folder Obrisk created.";
    static constexpr std::string_view changed =
        "The simulator changed while using the archive. Shut it down and reopen Obrisk to review recovery.";

    static std::string_view subcommand(StorageArchiveOperation operation);
    // What the device's row reads while the step runs.
    static std::string_view busyText(StorageArchiveOperation operation);
    // "sha256:" and the 64 lower-case hexadecimal digits after "storage-archive-" in the folder's
    // last component; none for any other folder.
    static std::optional<std::string> token(const std::filesystem::path& folder);
};

} // namespace obrisk
