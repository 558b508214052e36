#pragma once

// Proves that a cache location is what its path below the home folder says before it is measured
// or emptied: inside home, reached without a detour through links (except a linked ~/.gradle, or a
// linked cache folder that lives on another volume), not home or one of its ancestors, not a
// mount point (by device number against the parent and by /proc/self/mountinfo; nothing directly
// under /media, /mnt or /run/media), and never a link into a source checkout.
//
//   CacheLocationGuard guard(home);
//   if (auto place = guard.guardedLocation(".gradle/caches/8.5", false)) { ... place->resolvedPath ... }
//
// Refusals are DeviceManagementError::unsafePath with the location as reached from home.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace obrisk {

class CacheLocationGuard {
public:
    struct Location {
        std::filesystem::path path;
        std::filesystem::path resolvedPath;
    };

    // `mountInfo` is read for mount points ("/proc/self/mountinfo" unless a test names another).
    explicit CacheLocationGuard(std::filesystem::path home,
                                std::filesystem::path mountInfo = "/proc/self/mountinfo");

    const std::filesystem::path& home() const noexcept { return home_; }

    // None when nothing is at the location.
    std::optional<Location> guardedLocation(std::string_view relative, bool allowsLink) const;
    // A location below a linked ~/.gradle that resolves to the same place inside the link's target.
    bool underLinkedGradle(const std::filesystem::path& url, std::string_view relative) const;
    // A link target is acceptable when it holds no .git, lies in no .git folder, and (unless the
    // same volume is allowed) is on another volume than `other`.
    static bool linkTargetAllowed(const std::filesystem::path& target, const std::filesystem::path& other,
                                  bool sameVolumeAllowed);
    // A folder's entries, sorted by path, once the folder proved to be where it should be.
    std::vector<std::filesystem::path> children(const std::filesystem::path& url) const;
    // A mount point: its device differs from its parent's, or mountinfo lists it.
    bool isVolume(const std::filesystem::path& resolved) const;

private:
    std::filesystem::path home_;
    std::filesystem::path resolvedHome_;
    std::filesystem::path mountInfo_;
};

} // namespace obrisk
