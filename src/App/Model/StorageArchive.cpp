/*
 * Maps each archive step to its perfprobe subcommand and its busy text, and reads the archive
 * token out of a folder's name. The functions hold no state and touch no disk: the token comes
 * from the path's text alone. Whether the folder exists or its contents match the digest is not
 * checked here.
 */
#include "App/Model/StorageArchive.h"

#include "Runtime/JSONValue.h"

namespace obrisk {

std::string_view StorageArchive::subcommand(StorageArchiveOperation operation) {
    switch (operation) {
    case StorageArchiveOperation::archive:
        return "ios-storage-archive";
    case StorageArchiveOperation::verify:
        return "ios-storage-archive-verify";
    case StorageArchiveOperation::previewReclaim:
        return "ios-storage-reclaim-preview";
    case StorageArchiveOperation::reclaim:
        return "ios-storage-reclaim";
    case StorageArchiveOperation::importArchive:
        return "ios-storage-archive-import";
    }
    // Reached only by a value outside the enumerators; the empty view stands for no subcommand.
    return {};
}

std::string_view StorageArchive::busyText(StorageArchiveOperation operation) {
    switch (operation) {
    case StorageArchiveOperation::archive:
        return "archiving storage";
    case StorageArchiveOperation::verify:
        return "verifying storage archive";
    case StorageArchiveOperation::previewReclaim:
        return "checking reclaimable storage";
    case StorageArchiveOperation::reclaim:
        return "reclaiming storage";
    case StorageArchiveOperation::importArchive:
        return "importing storage archive";
    }
    return {};
}

std::optional<std::string> StorageArchive::token(const std::filesystem::path& folder) {
    // A path that ends in a slash has an empty last component, so it yields no token.
    const std::string name = folder.filename().string();
    if (!name.starts_with(folderPrefix)) {
        return std::nullopt;
    }
    const std::string_view digest = std::string_view(name).substr(folderPrefix.size());
    if (digest.size() != 64) {
        return std::nullopt;
    }
    for (char c : digest) {
        // Upper-case digits are refused rather than folded, so one digest has one spelling.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    return "sha256:" + std::string(digest);
}

} // namespace obrisk
