/*
 * Measures the disk use of a simulator's data directory by category, previews which directories a
 * cleanup would cover, and digests directory trees for comparison. `scan` and `cleanupPreview`
 * share one path: `validatedRoot` checks the request, `openRoot` opens the same object, `walk`
 * feeds entries to the classification, and `checkUnchanged` confirms the root at the end. The
 * preview also measures each target and hashes the whole result into an `expect` token, which
 * changes when a target does. The `slot` functions are separate and digest names, metadata,
 * attributes and contents in sorted order. Failures are thrown, and directories are opened without
 * following a link in the last component.
 */
#include "ios_storage.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <span>
#include <string_view>
#include <sys/xattr.h>
#include <unistd.h>

#include "input.h"

namespace obrisk::perfprobe::ios_storage {

using json::Out;
using json::OutArray;
using json::OutObject;
using json::Value;

namespace {

// Indexed by the numeric value of `Category`, and `readRequest` casts an index in this list back
// to a category. The order must therefore match the enumeration, and the first four must stay the
// ones that `cleanupCandidate` accepts.
constexpr std::array<std::string_view, kCategoryCount> kNames = {
    "caches",         "logs",      "temporary", "linguistic-data", "required-siri-assets",
    "installed-apps", "documents", "app-data",  "user-media",      "shared-hard-links",
    "other"};

[[noreturn]] void walkFailure(const std::string& path, int error) {
    throw Failure("IO error for operation on " + path + ": " + osError(error));
}

// The components of `path` as views into it: classifying an entry makes no copies of its names.
std::vector<std::string_view> components(std::string_view path) {
    // An empty path has no parts, but an empty stretch between separators is kept: "a//b" gives
    // "a", "" and "b". The views are valid only while the text behind `path` lives.
    std::vector<std::string_view> parts;
    if (path.empty()) {
        return parts;
    }
    for (std::size_t start = 0;;) {
        auto slash = path.find('/', start);
        parts.push_back(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) {
            return parts;
        }
        start = slash + 1;
    }
}

std::vector<std::string> split(std::string_view path) {
    const std::vector<std::string_view> parts = components(path);
    return {parts.begin(), parts.end()};
}

// "a/b/c" gives "a/b"; a single component gives the empty path, which stands for the data root.
std::string_view parentOf(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The path starts with `prefix`; with dirOnly the exact path counts only as a directory.
bool under(std::span<const std::string_view> parts, std::initializer_list<std::string_view> prefix,
           bool directory, bool dirOnly) {
    // With the prefix {"tmp"} and dirOnly, a plain file "tmp" does not match, a directory "tmp"
    // does, and "tmp/x" matches whatever its own kind.
    if (parts.size() < prefix.size()) {
        return false;
    }
    std::size_t i = 0;
    for (auto p : prefix) {
        if (parts[i++] != p) {
            return false;
        }
    }
    return !dirOnly || parts.size() > prefix.size() || directory;
}

std::uint64_t device(const struct stat& st) {
    return static_cast<std::uint64_t>(st.st_dev);
}

std::string joined(const std::string& root, const std::string& relative) {
    return relative.empty() ? root : root + "/" + relative;
}

std::string appended(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

// The same into `path`, whose room a walk reuses from one entry of a directory to the next.
void assignAppended(std::string& path, const std::string& relative, const std::string& name) {
    path.assign(relative);
    if (!relative.empty()) {
        path += '/';
    }
    path += name;
}

// Compares component by component, each component as bytes.
bool pathLess(const std::string& a, const std::string& b) {
    // Plain byte order would put "a-b" before "a/b", because '-' sorts below '/'. By component "a"
    // comes before "a-b", so a directory's contents stay together right after it.
    const std::vector<std::string_view> left = components(a);
    const std::vector<std::string_view> right = components(b);
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

// O_NOFOLLOW guards just the last component, so `name` has to be a single component for the
// no-link rule to hold.
Fd openDirectoryAt(int parent, const char* name) {
    return Fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Depth-first walk that never follows a link; `visit(relative, status, fd)` sees every
// entry (the start first, relative path ""), `fd` open only for directories.
template <class Visit>
void walk(const std::string& root, int fd, const std::string& relative, const struct stat& status,
          Visit& visit) {
    // A directory is visited before it is listed, so parents reach `visit` ahead of their
    // contents. Any error throws and ends the whole walk.
    visit(relative, status);
    if (!S_ISDIR(status.st_mode)) {
        return;
    }
    // The names are read in full before descending, so no directory stream stays open during the
    // recursion; one descriptor per level does.
    std::vector<std::string> entries;
    int error = 0;
    if (!listEntries(fd, entries, error)) {
        walkFailure(joined(root, relative), error);
    }
    // Each level owns its buffer. The recursive call receives it by reference as `relative`, so it
    // may change only after that call has returned.
    std::string path;
    for (const auto& name : entries) {
        assignAppended(path, relative, name);
        struct stat st { };
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            walkFailure(joined(root, path), errno);
        }
        if (!S_ISDIR(st.st_mode)) {
            visit(path, st);
            continue;
        }
        // A link put in the entry's place since the fstatat makes this open fail instead of
        // leading the walk elsewhere.
        Fd child = openDirectoryAt(fd, name.c_str());
        if (child.get() < 0) {
            walkFailure(joined(root, path), errno);
        }
        walk(root, child.get(), path, st, visit);
    }
}

// The path may lead to another object by the time it is opened, so the handle's device and inode
// are compared with those recorded by `validatedRoot`.
Fd openRoot(const ValidatedRoot& root) {
    Fd fd(::open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        walkFailure(root.path, errno);
    }
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0) {
        walkFailure(root.path, errno);
    }
    if (st.st_dev != root.status.st_dev || st.st_ino != root.status.st_ino) {
        throw Failure("Simulator data root changed during the scan");
    }
    return fd;
}

// Run after a walk: it shows that the path still names the directory that was walked. Changes
// inside the root are not detected here.
void checkUnchanged(const ValidatedRoot& root) {
    struct stat st { };
    if (::lstat(root.path.c_str(), &st) != 0) {
        systemFailure(errno);
    }
    if (st.st_dev != root.status.st_dev || st.st_ino != root.status.st_ino) {
        throw Failure("Simulator data root changed during the scan");
    }
}

struct Target {
    Category category;
    // Relative to the data root, as are the paths in `Skip`.
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
    // Hex digest over the paths and metadata of the tree, as fed by `Measure::entry`.
    std::string identity;
};

struct Skip {
    std::string path;
    // A view, so it has to refer to text that outlives the record; the reasons used here are
    // string literals.
    std::string_view reason;
};

// Measures one target directory in name order. Returns the skip reason, or none.
struct Measure {
    std::uint64_t rootDevice;
    // Used for error messages only; the referenced string must outlive the measurement.
    const std::string& root;
    Sha256 digest;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    // Once set, the walk stops and the counts and digest cover just part of the tree, so they must
    // not be used.
    std::optional<std::string_view> skip;

    // Returns false when the walk stops.
    bool entry(const std::string& relative, const struct stat& st) {
        // Tested before anything else, so that an entry on another file system gets this reason
        // whatever its kind.
        if (device(st) != rootDevice) {
            skip = "crosses-filesystem";
            return false;
        }
        // Further names for the same file may exist elsewhere, so deleting this one need not free
        // its blocks.
        if (S_ISREG(st.st_mode) && st.st_nlink != 1) {
            skip = "contains-hard-link";
        } else if (S_ISLNK(st.st_mode)) {
            skip = "contains-symlink";
        } else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            skip = "contains-special-file";
        }
        if (skip) {
            return false;
        }
        // The length goes in ahead of the path so that the end of the path cannot be confused with
        // the numbers that follow.
        digest.number(relative.size());
        digest.update(relative);
        // The contents are not read. Writing to a file or changing its metadata moves its change
        // time, so the digest differs even if size and modification time are put back.
        // `rootDevice` equals the entry's own device here, because other devices were turned away
        // above.
        for (std::uint64_t v :
             {rootDevice, static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
              static_cast<std::uint64_t>(st.st_blocks), static_cast<std::uint64_t>(st.st_mode & 0xffff),
              static_cast<std::uint64_t>(st.st_uid), static_cast<std::uint64_t>(st.st_gid),
              static_cast<std::uint64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
              static_cast<std::uint64_t>(st.st_ctim.tv_sec),
              static_cast<std::uint64_t>(st.st_ctim.tv_nsec)}) {
            digest.number(v);
        }
        // The target directory itself is digested but not counted, so `entries` stays 0 for an
        // empty one. Blocks are units of 512 bytes: 8 blocks add 4096, which may differ from the
        // file's length.
        if (!relative.empty()) {
            ++entries;
            bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
        }
        return true;
    }

    // `relative` is counted from the target and enters the digest; `at` is the target's own path
    // and serves only to build error messages. A false result is handed up through the levels so
    // the walk stops at once, with `skip` holding the reason.
    bool tree(int fd, const std::string& at, const std::string& relative, const struct stat& st) {
        if (!entry(relative, st)) {
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            return true;
        }
        std::vector<std::string> list;
        int error = 0;
        if (!listEntries(fd, list, error)) {
            walkFailure(joined(root, appended(at, relative)), error);
        }
        // Directory order is not defined by the system. Without the sort an unchanged tree could
        // produce a different digest on the next run.
        std::sort(list.begin(), list.end());
        std::string path;
        for (const auto& name : list) {
            assignAppended(path, relative, name);
            struct stat child { };
            if (::fstatat(fd, name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0) {
                walkFailure(joined(root, appended(at, path)), errno);
            }
            if (!S_ISDIR(child.st_mode)) {
                if (!entry(path, child)) {
                    return false;
                }
                continue;
            }
            Fd sub = openDirectoryAt(fd, name.c_str());
            if (sub.get() < 0) {
                walkFailure(joined(root, appended(at, path)), errno);
            }
            if (!tree(sub.get(), at, path, child)) {
                return false;
            }
        }
        return true;
    }
};

Out targetJson(const Target& t) {
    // A path that is not valid UTF-8 throws in `checkedPath` and so fails the whole preview, not
    // just this row.
    return OutObject{{"category", Out(categoryName(t.category))},
                     {"relative_path", Out(checkedPath(t.path))},
                     {"allocated_bytes", Out(t.bytes)},
                     {"entries", Out(t.entries)},
                     {"identity_sha256", Out(t.identity)}};
}

Out skipJson(const Skip& s) {
    return OutObject{{"relative_path", Out(checkedPath(s.path))}, {"reason", Out(s.reason)}};
}

// The set iterates in enumeration order, so the same selection gives the same text, and the same
// token, however the request listed it.
Out selectionJson(const std::set<Category>& selected) {
    OutArray out;
    for (auto c : selected) {
        out.push_back(Out(categoryName(c)));
    }
    return Out(std::move(out));
}

} // namespace

// --- Fd and Sha256 ----------------------------------------------------------------------

void systemFailure(int error) {
    throw Failure(osError(error));
}

// Hands back its argument so that the check can stand inside an expression; the result is a
// reference and lives no longer than `path`.
const std::string& checkedPath(const std::string& path) {
    if (!json::validUtf8(path)) {
        throw Failure("path contains invalid UTF-8 characters");
    }
    return path;
}

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    // A negative value means that nothing is owned; 0 is a valid descriptor and is closed like the
    // others.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
        throw Failure("SHA-256 is unavailable");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

// Writes eight bytes, lowest first, whatever the host's byte order: 258 becomes 02 01 followed by
// six zero bytes. The fixed width also keeps neighbouring numbers apart.
void Sha256::number(std::uint64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    update(bytes, 8);
}

// Ends the computation: the context takes no further updates afterwards, so `finish` or `hex` is
// called once, as the last step.
std::array<unsigned char, 32> Sha256::finish() {
    std::array<unsigned char, 32> out{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &size);
    return out;
}

std::string Sha256::hex() {
    auto bytes = finish();
    return ios_storage::hex(bytes.data(), bytes.size());
}

bool listEntries(int fd, std::vector<std::string>& out, int& error) {
    // Opening "." gives a separate open directory with its own read position, so the caller's `fd`
    // is not moved and can be listed again. Names are appended to `out` in the system's order
    // without clearing it; on failure `error` holds the errno value and `out` may already hold
    // some names.
    int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory removed while open can no longer be reopened by ".": read a duplicate.
    if (copy < 0 && errno == ENOENT) {
        copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // Unlike a fresh open, a duplicate shares its read position with `fd`, so it is rewound or
        // the listing could start in the middle.
        if (copy >= 0) {
            ::lseek(copy, 0, SEEK_SET);
        }
    }
    if (copy < 0) {
        error = errno;
        return false;
    }
    // On success the stream owns `copy` and closes it with closedir. On failure it must be closed
    // here, after errno has been saved, since close may overwrite it.
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        error = errno;
        ::close(copy);
        return false;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before every call because the work in the loop body may set it.
    errno = 0;
    while (auto* e = ::readdir(dir)) {
        std::string_view n(e->d_name);
        if (n != "." && n != "..") {
            out.emplace_back(n);
        }
        errno = 0;
    }
    // Taken before closedir, which may change errno.
    error = errno;
    ::closedir(dir);
    return error == 0;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first, so the byte 0xAF gives "af".
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// --- Categories and requests ---------------------------------------------------------------

std::string_view categoryName(Category c) {
    return kNames[static_cast<std::size_t>(c)];
}

// Relies on the enumeration order: the first four values, caches to linguistic-data in `kNames`,
// may be cleaned up. `validatedRoot` refuses a request that selects any other.
bool cleanupCandidate(Category c) {
    return static_cast<std::size_t>(c) < 4;
}

std::set<Category> defaultSelection() {
    // Linguistic data is a cleanup candidate too, but is left out of the default and has to be
    // selected by name.
    return {Category::Caches, Category::Logs, Category::Temporary};
}

Request readRequest(const Value& value) {
    static const json::RecordShape shape{
        "Request", {"udid", "data_directory", "selected"}, {true, true, false}, 2};
    Request r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.udid = json::readString(v);
        } else if (i == 1) {
            r.dataDirectory = json::readString(v);
        } else {
            // A given list replaces the initial selection instead of adding to it, so an empty
            // array selects nothing. Repeated names collapse in the set.
            r.selected.clear();
            std::vector<std::string_view> names(kNames.begin(), kNames.end());
            for (const auto& item : json::readArray(v)) {
                r.selected.insert(static_cast<Category>(json::readVariant(item, names)));
            }
        }
    });
    return r;
}

bool validUuid(std::string_view text) {
    // The layout is 8-4-4-4-12 hex digits in either case: 32 digits and 4 hyphens make 36, with
    // the hyphens at 8, 13, 18 and 23. Version and variant digits are not examined.
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool matchesDevice(std::string_view path, std::string_view udid) {
    // Looks at the text alone, without touching the file system. The path must be absolute, end in
    // "data", and have the UDID as the component before that.
    if (path.empty() || path.front() != '/') {
        return false;
    }
    // Trailing separators do not name a component.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    auto slash = path.rfind('/');
    if (path.substr(slash + 1) != "data") {
        return false;
    }
    std::string_view parent = path.substr(0, slash);
    // Accepts repeated separators, as in "<UDID>//data", which would otherwise leave an empty name
    // to compare.
    while (!parent.empty() && parent.back() == '/') {
        parent.remove_suffix(1);
    }
    if (parent.empty()) {
        return false;
    }
    std::string_view name = parent.substr(parent.rfind('/') + 1);
    if (!json::validUtf8(name) || name.size() != 36 || udid.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < 36; ++i) {
        // Folds ASCII letters only, so the result does not depend on the locale: 'A' is 65 and
        // becomes 97, 'a'.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(name[i]) != lower(udid[i])) {
            return false;
        }
    }
    return true;
}

ValidatedRoot validatedRoot(const Request& request) {
    const char* const expected = "Expected an absolute simulator <UDID>/data directory";
    // The text is checked before the file system is touched. The path and status returned at the
    // end are the reference that `openRoot` and `checkUnchanged` compare against.
    if (!validUuid(request.udid) || !matchesDevice(request.dataDirectory, request.udid)) {
        throw Failure(expected);
    }
    for (auto c : request.selected) {
        // One protected category refuses the whole request; it is not dropped from the selection.
        if (!cleanupCandidate(c)) {
            throw Failure("Selected storage includes a protected category");
        }
    }
    struct stat st { };
    if (::lstat(request.dataDirectory.c_str(), &st) != 0) {
        systemFailure(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        throw Failure("Simulator data root must be a real directory");
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(request.dataDirectory.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        systemFailure(errno);
    }
    ValidatedRoot root;
    root.path = resolved.get();
    // Links in the earlier components are resolved by realpath, so a path that spells the right
    // UDID may end up in another device's directory. The name is therefore matched again on the
    // result.
    if (!matchesDevice(root.path, request.udid)) {
        throw Failure("Resolved simulator directory does not match the UDID");
    }
    struct stat parent { };
    if (::lstat(root.path.c_str(), &root.status) != 0) {
        systemFailure(errno);
    }
    // Comparing with the parent's device turns away a data directory that is itself a mount point.
    if (::stat((root.path + "/..").c_str(), &parent) != 0) {
        systemFailure(errno);
    }
    if (!S_ISDIR(root.status.st_mode) || root.status.st_dev != parent.st_dev) {
        throw Failure("Simulator data root must be on the device directory's filesystem");
    }
    return root;
}

// --- Classification ----------------------------------------------------------------------

Category classify(std::string_view path, bool directory) {
    // `path` is relative to the data root and `directory` tells the kind of the entry itself. The
    // first matching rule wins, and whatever no rule recognizes becomes Other, which is not a
    // cleanup candidate.
    std::vector<std::string_view> parts = components(path);
    // A component that is not UTF-8 matches no name.
    for (auto& p : parts) {
        if (!json::validUtf8(p)) {
            p = {};
        }
    }
    if (under(parts, {"Containers", "Bundle", "Application"}, directory, false)) {
        return Category::InstalledApps;
    }
    // The fourth component names the container. "Containers/Data/Application" alone has three
    // parts, so it passes this block and ends as Other.
    if (parts.size() >= 4 && (under(parts, {"Containers", "Data", "Application"}, directory, false) ||
                              under(parts, {"Containers", "Shared", "AppGroup"}, directory, false))) {
        if (!validUuid(parts[3])) {
            return Category::Other;
        }
        // The rules below see the path inside the container.
        // "Containers/Data/Application/<UUID>/Library/Caches/x" leaves "Library", "Caches", "x"
        // and gives Caches, while "Library/Preferences" in its place gives AppData.
        const std::span<const std::string_view> rest = std::span(parts).subspan(4);
        // Documents matches a plain file of that name as well, which keeps it protected. The
        // removable names below count only as directories, so a plain file called "tmp" falls
        // through to AppData.
        if (under(rest, {"Documents"}, directory, false)) {
            return Category::Documents;
        }
        if (under(rest, {"tmp"}, directory, true)) {
            return Category::Temporary;
        }
        if (under(rest, {"Library", "Caches"}, directory, true)) {
            return Category::Caches;
        }
        if (under(rest, {"Library", "Logs"}, directory, true)) {
            return Category::Logs;
        }
        return Category::AppData;
    }
    if (under(parts, {"Media"}, directory, false)) {
        return Category::UserMedia;
    }
    if (under(parts, {"Documents"}, directory, false)) {
        return Category::Documents;
    }
    if (under(parts, {"Downloads"}, directory, false)) {
        return Category::UserMedia;
    }
    if (under(parts, {"Library", "Caches"}, directory, true)) {
        return Category::Caches;
    }
    if (under(parts, {"Library", "Logs"}, directory, true)) {
        return Category::Logs;
    }
    if (under(parts, {"tmp"}, directory, true)) {
        return Category::Temporary;
    }
    // The walk does not follow links, so these trees are met under their real location; both
    // spellings are listed to cover either layout.
    if (under(parts, {"var", "tmp"}, directory, true) ||
        under(parts, {"private", "var", "tmp"}, directory, true)) {
        return Category::Temporary;
    }
    if (under(parts, {"var", "log"}, directory, true) ||
        under(parts, {"private", "var", "log"}, directory, true) ||
        under(parts, {"var", "db", "uuidtext"}, directory, true) ||
        under(parts, {"var", "db", "diagnostics"}, directory, true) ||
        under(parts, {"private", "var", "db", "uuidtext"}, directory, true) ||
        under(parts, {"private", "var", "db", "diagnostics"}, directory, true)) {
        return Category::Logs;
    }
    // The fifth component names the asset type. With exactly five parts the entry must be a
    // directory, so a plain file lying directly in "AssetsV2" stays Other.
    if (under(parts, {"private", "var", "MobileAsset", "AssetsV2"}, directory, false) && parts.size() >= 5 &&
        (parts.size() > 5 || directory)) {
        const std::string_view n = parts[4];
        if (n == "com_apple_MobileAsset_LinguisticData") {
            return Category::LinguisticData;
        }
        // Matched by prefix, since the rest of the name varies. The resulting category is
        // protected, unlike the linguistic data above.
        for (std::string_view prefix :
             {"com_apple_MobileAsset_UAF_Siri_", "com_apple_MobileAsset_TTS",
              "com_apple_MobileAsset_VoiceServices_", "com_apple_MobileAsset_VoiceTrigger"}) {
            if (n.compare(0, prefix.size(), prefix) == 0) {
                return Category::RequiredSiriAssets;
            }
        }
    }
    return Category::Other;
}

std::optional<Category> targetCategory(std::string_view path) {
    // Picks the topmost directory of a cleanup category: "Library/Caches" qualifies because its
    // parent "Library" is Other, but "Library/Caches/x" does not, its parent being Caches already.
    // The path is classified as if it were a directory, so a link or file in a target's place is
    // still noticed and `cleanupPreview` can list it as skipped.
    if (path.empty()) {
        return std::nullopt;
    }
    Category c = classify(path, true);
    if (!cleanupCandidate(c) || classify(parentOf(path), true) == c) {
        return std::nullopt;
    }
    return c;
}

// --- Scan and preview --------------------------------------------------------------------

Out scan(const Request& request) {
    // One walk adds allocated blocks to a total per category; the rows are then built from the
    // totals, including categories that hold nothing.
    ValidatedRoot root = validatedRoot(request);
    Fd fd = openRoot(root);
    std::array<std::uint64_t, kCategoryCount> totals{};
    std::uint64_t symlinks = 0;
    // Device and inode of files with several names that have been counted already.
    std::set<std::pair<std::uint64_t, std::uint64_t>> linked;
    auto visit = [&](const std::string& relative, const struct stat& st) {
        // Links are counted but add no bytes and belong to no category.
        if (S_ISLNK(st.st_mode)) {
            ++symlinks;
            return;
        }
        if (st.st_dev != root.status.st_dev) {
            return;
        }
        Category c;
        // A file with several names goes to the shared category wherever it lies, and counts at
        // its first name only: 8 blocks under two names add 4096 bytes, not 8192.
        if (S_ISREG(st.st_mode) && st.st_nlink >= 2) {
            if (!linked.insert({device(st), static_cast<std::uint64_t>(st.st_ino)}).second) {
                return;
            }
            c = Category::SharedHardLinks;
        } else {
            c = classify(relative, S_ISDIR(st.st_mode));
        }
        totals[static_cast<std::size_t>(c)] += static_cast<std::uint64_t>(st.st_blocks) * 512;
    };
    walk(root.path, fd.get(), "", root.status, visit);
    // The totals are reported only if the root is still the same object after the walk.
    checkUnchanged(root);
    OutArray rows;
    std::uint64_t all = 0, selected = 0;
    for (std::size_t i = 0; i < kCategoryCount; ++i) {
        auto c = static_cast<Category>(i);
        bool chosen = request.selected.count(c) != 0;
        all += totals[i];
        if (chosen) {
            selected += totals[i];
        }
        rows.push_back(OutObject{{"category", Out(categoryName(c))},
                                 {"allocated_bytes", Out(totals[i])},
                                 {"cleanup_candidate", Out(cleanupCandidate(c))},
                                 {"selected", Out(chosen)}});
    }
    return OutObject{{"udid", Out(request.udid)},
                     {"allocated_bytes", Out(all)},
                     {"selected_allocated_bytes", Out(selected)},
                     {"skipped_symlinks", Out(symlinks)},
                     {"rows", Out(std::move(rows))}};
}

// Finds the topmost directories of the selected categories, measures each, and reports them with a
// token over the result. `summary` may be null; otherwise it receives the token and the target
// paths.
Out cleanupPreview(const Request& request, PreviewSummary* summary) {
    ValidatedRoot root = validatedRoot(request);
    Fd fd = openRoot(root);
    std::vector<Target> targets;
    std::vector<Skip> skipped;
    // The walk hands out no descriptors, so each target is reopened from the root one
    // component at a time, never following a link.
    auto visit = [&](const std::string& relative, const struct stat& st) {
        auto c = targetCategory(relative);
        if (!c || !request.selected.count(*c)) {
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            skipped.push_back({relative, "not-a-real-directory"});
            return;
        }
        // `at` owns the directory reached so far, while `current` starts as the borrowed root
        // handle. The next component is opened through the old handle before the assignment closes
        // it.
        Fd at;
        int current = fd.get();
        for (const auto& part : split(relative)) {
            at = openDirectoryAt(current, part.c_str());
            if (at.get() < 0) {
                walkFailure(joined(root.path, relative), errno);
            }
            current = at.get();
        }
        struct stat now { };
        if (::fstat(current, &now) != 0) {
            walkFailure(joined(root.path, relative), errno);
        }
        // The directory reopened by name must be the one the walk saw; if not, the visited one
        // counts as gone and the preview fails with ENOENT.
        if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
            walkFailure(joined(root.path, relative), ENOENT);
        }
        Measure m{device(root.status), root.path, {}, 0, 0, std::nullopt};
        // The return value is not needed, since a stopped walk always leaves its reason in
        // `m.skip`. The path starts as "" so that the digest holds paths inside the target; the
        // target's own path enters the token through its row.
        m.tree(current, relative, "", now);
        if (m.skip) {
            skipped.push_back({relative, *m.skip});
        } else if (m.entries > 0) {
            targets.push_back({*c, relative, m.bytes, m.entries, m.digest.hex()});
        }
    };
    walk(root.path, fd.get(), "", root.status, visit);
    checkUnchanged(root);
    // The walk follows the system's directory order, so both lists are sorted to keep the token
    // the same for an unchanged tree.
    std::sort(targets.begin(), targets.end(),
              [](const Target& a, const Target& b) { return pathLess(a.path, b.path); });
    std::sort(skipped.begin(), skipped.end(),
              [](const Skip& a, const Skip& b) { return pathLess(a.path, b.path); });
    OutArray targetList, skipList;
    std::uint64_t estimate = 0;
    for (const auto& t : targets) {
        targetList.push_back(targetJson(t));
        estimate += t.bytes;
    }
    for (const auto& s : skipped) {
        skipList.push_back(skipJson(s));
    }
    // Covers the root's identity, the selection, the targets with their digests, and the skipped
    // paths, so a difference in any of them gives another `expect`. The lists are passed without a
    // move because the reply below needs them again.
    Out token = OutArray{Out(std::uint64_t{1}),
                         Out(request.udid),
                         Out(checkedPath(root.path)),
                         Out(device(root.status)),
                         Out(static_cast<std::uint64_t>(root.status.st_ino)),
                         selectionJson(request.selected),
                         Out(targetList),
                         Out(skipList)};
    std::string text = token.compact();
    Sha256 sha;
    sha.update(text);
    std::string expect = "sha256:" + sha.hex();
    if (summary) {
        summary->expect = expect;
        // A summary that is used again must not keep the targets of an earlier preview.
        summary->targets.clear();
        for (const auto& t : targets) {
            summary->targets.push_back(t.path);
        }
    }
    return OutObject{{"udid", Out(request.udid)},
                     {"selected", selectionJson(request.selected)},
                     {"targets", Out(std::move(targetList))},
                     {"skipped", Out(std::move(skipList))},
                     {"estimated_allocated_bytes", Out(estimate)},
                     {"expect", Out(std::move(expect))}};
}

// --- Slot tree digest --------------------------------------------------------------------

namespace slot {

namespace {

// 32 MiB, applied to the name list and to each value separately, before the memory for it is
// allocated.
constexpr std::size_t kAttributeLimit = 33554432;

// Access control lists and security labels appear on Linux as attributes of these
// namespaces; they depend on the file system and are compared elsewhere, so a copy on
// another file system digests the same.
bool digested(std::string_view name) {
    return name.compare(0, 7, "system.") != 0 && name.compare(0, 9, "security.") != 0;
}

} // namespace

Entry child(int directory, const std::string& name) {
    // The entry is examined by name, opened, and examined again through the handle; the two must
    // agree, so the returned status describes the object that was opened. Directories and regular
    // files with a single name are accepted, anything else throws.
    struct stat seen { };
    if (::fstatat(directory, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        systemFailure(errno);
    }
    Entry entry;
    if (S_ISDIR(seen.st_mode)) {
        entry.directory = true;
        entry.fd = Fd(::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } else if (S_ISREG(seen.st_mode) && seen.st_nlink == 1) {
        // O_NONBLOCK keeps the open from waiting if a pipe has taken the file's place since the
        // check; the comparison of kinds below then refuses it.
        entry.fd = Fd(::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    } else {
        throw Failure("Archive contains a linked or special entry");
    }
    if (entry.fd.get() < 0) {
        systemFailure(errno);
    }
    if (::fstat(entry.fd.get(), &entry.status) != 0) {
        systemFailure(errno);
    }
    const struct stat& st = entry.status;
    bool sameKind = entry.directory ? S_ISDIR(st.st_mode) : (S_ISREG(st.st_mode) && st.st_nlink == 1);
    struct stat parent { };
    if (::fstat(directory, &parent) != 0) {
        systemFailure(errno);
    }
    // The parent's device is compared as well, so a mount point inside the tree is refused even if
    // it did not change.
    if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino || !sameKind || parent.st_dev != st.st_dev) {
        throw Failure("Archive entry changed or crosses a filesystem");
    }
    return entry;
}

Fd directoryChild(int directory, const std::string& name) {
    Entry entry = child(directory, name);
    if (!entry.directory) {
        throw Failure("Expected an archive directory");
    }
    // Moves the descriptor out, so the caller owns it and the entry's destructor finds nothing to
    // close.
    return std::move(entry.fd);
}

std::vector<std::string> names(int directory) {
    std::vector<std::string> out;
    int error = 0;
    if (!listEntries(directory, out, error)) {
        systemFailure(error);
    }
    // Sorted because `digestContents` hashes in this order, and equal trees must give equal
    // digests.
    std::sort(out.begin(), out.end());
    return out;
}

// The length in front marks where a value ends: "ab" then "c" and "a" then "bc" would otherwise
// feed the same bytes.
void field(Sha256& state, std::string_view bytes) {
    state.number(bytes.size());
    state.update(bytes);
}

std::vector<std::string> attributeNames(int fd) {
    // The first call asks for the size and the second fetches the names. A list that grew in
    // between makes the second call fail; one that shrank is cut to what was returned.
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
        systemFailure(errno);
    }
    if (static_cast<std::size_t>(size) > kAttributeLimit) {
        throw Failure("Extended attribute list is too large to verify");
    }
    std::string list(static_cast<std::size_t>(size), '\0');
    if (size > 0) {
        ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0) {
            systemFailure(errno);
        }
        list.resize(static_cast<std::size_t>(got));
    }
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < list.size()) {
        auto nul = list.find('\0', start);
        // Names come packed, each ended by a zero byte. A missing end or an empty name means the
        // list cannot be split reliably, so it is refused.
        if (nul == std::string::npos || nul == start) {
            throw Failure("Extended attribute list is malformed");
        }
        std::string name = list.substr(start, nul - start);
        if (digested(name)) {
            out.push_back(std::move(name));
        }
        start = nul + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string attributeValue(int fd, const std::string& name) {
    ssize_t valueSize = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (valueSize < 0) {
        systemFailure(errno);
    }
    if (static_cast<std::size_t>(valueSize) > kAttributeLimit) {
        throw Failure("Extended attribute is too large to verify");
    }
    std::string value(static_cast<std::size_t>(valueSize), '\0');
    // An empty value is not fetched, because a call with size 0 would ask for the length again
    // instead of reading.
    ssize_t got = valueSize == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    // ERANGE means the value grew after its size was taken. It passes on to the comparison below,
    // where -1 differs from the size and the change is reported as such.
    if (got < 0 && errno != ERANGE) {
        systemFailure(errno);
    }
    if (got != valueSize) {
        throw Failure("Extended attribute changed while verifying");
    }
    return value;
}

void xattrs(int fd, Sha256& state) {
    auto names = attributeNames(fd);
    // The count goes first and covers just the names kept by `digested`, so the end of the
    // attributes is marked even when there are none.
    state.number(names.size());
    for (const auto& name : names) {
        field(state, name);
        field(state, attributeValue(fd, name));
    }
}

std::array<unsigned char, 32> contentDigest(int fd, std::uint64_t& total) {
    Sha256 content;
    std::vector<char> buffer(1 << 16);
    total = 0;
    while (true) {
        // Reads at an explicit offset, so the result does not depend on the handle's position and
        // leaves it alone. `total` doubles as that offset and as the length that the caller
        // compares with the recorded size.
        ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(total));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            systemFailure(errno);
        }
        if (got == 0) {
            break;
        }
        content.update(buffer.data(), static_cast<std::size_t>(got));
        total += static_cast<std::uint64_t>(got);
    }
    return content.finish();
}

// Feeds a directory's entries into `state`, depth first. The starting directory's own mode, times
// and attributes are not included, and with `sync` its entries are flushed but it is not; that is
// left to the caller.
void digestContents(int directory, Sha256& state, bool sync) {
    auto list = names(directory);
    // The number of entries marks where a directory ends, so moving a file from a subdirectory to
    // its parent changes the digest.
    state.number(list.size());
    for (const auto& name : list) {
        Entry entry = child(directory, name);
        field(state, name);
        unsigned char kind = entry.directory ? 1 : 0;
        state.update(&kind, 1);
        const struct stat& st = entry.status;
        // Inode, device and change time are left out, unlike in `Measure::entry`, because a
        // faithful copy cannot share them. The modification time is included, so a copy has to
        // preserve it.
        for (std::uint64_t v :
             {static_cast<std::uint64_t>(st.st_mode), static_cast<std::uint64_t>(st.st_uid),
              static_cast<std::uint64_t>(st.st_gid), static_cast<std::uint64_t>(st.st_mtim.tv_sec),
              static_cast<std::uint64_t>(st.st_mtim.tv_nsec)}) {
            state.number(v);
        }
        xattrs(entry.fd.get(), state);
        if (entry.directory) {
            digestContents(entry.fd.get(), state, sync);
        } else {
            std::uint64_t total = 0;
            auto bytes = contentDigest(entry.fd.get(), total);
            // Reading to the end must give the size recorded at opening; a file that grew or
            // shrank meanwhile is refused.
            if (total != static_cast<std::uint64_t>(st.st_size)) {
                throw Failure("Archive file size changed while verifying");
            }
            // The contents enter as their own 32-byte digest, a fixed length that needs no length
            // in front.
            state.update(bytes.data(), bytes.size());
        }
        struct stat after {
        }, again{};
        // `after` looks at the open handle and `again` at the name. The first shows whether the
        // object changed while it was read, the second whether the name still leads to it. For a
        // directory this runs after its contents, so entries added or removed meanwhile show in
        // its change time.
        if (::fstat(entry.fd.get(), &after) != 0) {
            systemFailure(errno);
        }
        if (::fstatat(directory, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0) {
            systemFailure(errno);
        }
        if (after.st_size != st.st_size || after.st_ctim.tv_sec != st.st_ctim.tv_sec ||
            after.st_ctim.tv_nsec != st.st_ctim.tv_nsec || again.st_dev != st.st_dev ||
            again.st_ino != st.st_ino) {
            throw Failure("Archive entry changed while verifying");
        }
        // Flushed after the checks, and a directory after the entries below it.
        if (sync && ::fsync(entry.fd.get()) != 0) {
            systemFailure(errno);
        }
    }
}

std::string digest(int directory) {
    // Digests without flushing. An empty directory still gives a defined result, the hash of the
    // count 0.
    Sha256 state;
    digestContents(directory, state, false);
    return state.hex();
}

} // namespace slot
} // namespace obrisk::perfprobe::ios_storage
