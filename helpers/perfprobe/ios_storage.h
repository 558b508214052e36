// Simulator storage: measuring a data directory by category, previewing a cleanup with
// its token, and the slot tree digest that archives record per slot.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "json.h"

namespace obrisk::perfprobe::ios_storage {

// In category order: sets are held and written in this order.
enum class Category {
    Caches,
    Logs,
    Temporary,
    LinguisticData,
    RequiredSiriAssets,
    InstalledApps,
    Documents,
    AppData,
    UserMedia,
    SharedHardLinks,
    Other,
};
constexpr std::size_t kCategoryCount = 11;

std::string_view categoryName(Category c);
bool cleanupCandidate(Category c);
std::set<Category> defaultSelection();

struct Request {
    std::string udid;
    std::string dataDirectory;
    std::set<Category> selected = defaultSelection();
};
Request readRequest(const json::Value& value);

bool validUuid(std::string_view text);
bool matchesDevice(std::string_view path, std::string_view udid);

struct ValidatedRoot {
    std::string path; // canonical
    struct stat status { };
};
ValidatedRoot validatedRoot(const Request& request);

// `path` is relative to the data directory, components joined by "/"; "" is the directory itself.
Category classify(std::string_view path, bool directory);
std::optional<Category> targetCategory(std::string_view path);

json::Out scan(const Request& request);

// What staging needs of a preview besides its reply: the token and the targets' paths in
// the preview's order.
struct PreviewSummary {
    std::string expect;
    std::vector<std::string> targets;
};
json::Out cleanupPreview(const Request& request, PreviewSummary* summary = nullptr);

// A descriptor owned by one object and closed with it.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) { }
    Fd(Fd&& other) noexcept : fd_(other.release()) { }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// A running SHA-256.
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();
    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // Eight bytes, little-endian.
    void number(std::uint64_t value);
    std::array<unsigned char, 32> finish();
    std::string hex();

private:
    void* ctx_;
};

std::string hex(const unsigned char* bytes, std::size_t size);

// A failed system call as the user reads it: the system's text and "(os error N)".
[[noreturn]] void systemFailure(int error);
// The path itself, or the failure of writing one that is not UTF-8.
const std::string& checkedPath(const std::string& path);

// Reads the entries of an open directory ("." and ".." dropped, the system's order)
// through a fresh descriptor, so the caller's position is left alone; the error number
// is set when it fails.
bool listEntries(int fd, std::vector<std::string>& out, int& error);

// The routines shared by archiving and reclaiming: strict opening of one entry, a fixed
// listing order, and the tree digest of a slot.
namespace slot {

struct Entry {
    struct stat status { };
    Fd fd;
    bool directory = false;
};

Entry child(int directory, const std::string& name);
Fd directoryChild(int directory, const std::string& name);
std::vector<std::string> names(int directory);
void field(Sha256& state, std::string_view bytes);
// The descriptor's attribute names, sorted, leaving out the namespaces that hold access
// lists and security labels (they belong to the file system and are compared elsewhere).
std::vector<std::string> attributeNames(int fd);
std::string attributeValue(int fd, const std::string& name);
void xattrs(int fd, Sha256& state);
// SHA-256 of a file's whole content, read from offset 0 without moving the descriptor;
// `total` is the number of bytes read.
std::array<unsigned char, 32> contentDigest(int fd, std::uint64_t& total);
void digestContents(int directory, Sha256& state, bool sync);
// 64 lower-case hexadecimal digits.
std::string digest(int directory);

} // namespace slot
} // namespace obrisk::perfprobe::ios_storage
