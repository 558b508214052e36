// Storage archives: a staged recovery set copied to a folder on another file system with a
// manifest of slot digests, verified against those digests, and imported back as a new
// local recovery set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ios_storage.h"
#include "ios_storage_recovery.h"
#include "json.h"

namespace obrisk::perfprobe::ios_storage::archive {

constexpr std::size_t kManifestLimit = 16777216;

struct Manifest {
    std::uint32_t version = 1;
    recovery::Receipt receipt;
    std::vector<std::string> digests; // one per target, 64 hexadecimal digits
};
json::Out manifestJson(const Manifest& manifest);
Manifest readManifest(const json::Value& value);

// The request of the archive and reclaim commands.
struct ArchiveRequest {
    Request target;
    std::string expect;
    std::string destination;
    std::optional<std::string> confirm;
};
ArchiveRequest readArchiveRequest(const json::Value& value);

// An archive opened for reading: its path as the request spells it, its manifest, and its
// directory held under a shared lock.
struct Archive {
    std::string path;
    Manifest manifest;
    recovery::LockedDirectory directory;
};

// The archive directory's name for a recovery set's token.
std::string archiveName(const std::string& token);
// "<path>/<name>", with no separator doubled.
std::string joinPath(const std::string& path, const std::string& name);

Fd destination(const std::string& path, std::uint64_t dataDevice);
Archive openArchive(const recovery::Device& device, const Request& request, const std::string& token,
                    const std::string& destinationPath);
Fd verifiedBucket(const Archive& archive, std::size_t slot);
void requireComplete(const recovery::Device& device, int set, const recovery::Receipt& receipt);
void checkRestorePaths(const recovery::Device& device, const std::vector<recovery::Target>& targets);
using recovery::discard;
using recovery::discardPreparation;
std::uint64_t entryCount(const recovery::Receipt& receipt);

json::Out create(const Request& request, const std::string& token, const std::string& destinationPath);
json::Out verify(const Request& request, const std::string& token, const std::string& destinationPath);
json::Out import(const Request& request, const std::string& token, const std::string& destinationPath);

} // namespace obrisk::perfprobe::ios_storage::archive
