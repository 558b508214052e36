#pragma once

// The Android SDK vendor's repository manifest (the XML listing the SDK manager reads): which
// archive of a package to download for this computer, and the checksum the vendor publishes for it.
//
//   std::optional<SdkArchive> archive = SdkRepositoryManifest::newestArchive(xml, "platform-tools");
//   archive->url        // "platform-tools_r35.0.2-linux.zip": relative to the manifest's address
//   archive->checksum   // lower-case hex of archive->digest (SHA-1 in the vendor's manifests)
//
// Only stable releases count: a package on another channel, a preview revision or one marked
// obsolete is passed over, and of the rest the highest revision is taken. Its archive is the one
// for Linux on this computer's architecture (or for any architecture). The document is read without
// network access or entity expansion. Light header: standard library only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

struct SdkArchive {
    enum class Digest { sha1, sha256 };

    std::string url;
    Digest digest = Digest::sha1;
    std::string checksum;
    std::optional<std::uint64_t> size;

    bool operator==(const SdkArchive&) const = default;
};

struct SdkRepositoryManifest {
    // The architecture this program runs on, as the manifest names it ("x64", "aarch64").
    static std::string_view hostArchitecture();

    // The archive of the newest stable `package` for Linux on `architecture`; nothing when the
    // document is no manifest, names no such package, or its archive lacks a URL or a checksum
    // that reads.
    static std::optional<SdkArchive> newestArchive(std::string_view xml, std::string_view package,
                                                   std::string_view architecture = hostArchitecture());
};

} // namespace obrisk
