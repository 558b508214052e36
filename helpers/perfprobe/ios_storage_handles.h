// Directory-handle routines shared by the storage recovery and the clone repair: every
// path is resolved from an open directory one component at a time, no lookup follows a
// symbolic link, and locks are taken without waiting.
#pragma once

#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "ios_storage.h"
#include "json.h"

namespace obrisk::perfprobe::ios_storage::recovery {

// How every directory handle is opened: never through a link, never inherited by a child.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A failed system call: the system's text, with its error number kept so that callers
// can tell "not found" from the rest.
class SystemFailure : public Failure {
public:
    explicit SystemFailure(int code);
    int code() const { return code_; }

private:
    int code_;
};

[[noreturn]] void systemFailure(int code);

// A new handle of the directory at `path` below `directory` ("" gives the directory
// itself). A root, "." or ".." component fails with "Expected a relative path"; a
// symbolic link or a non-directory on the way fails with the system's error.
Fd openPath(int directory, std::string_view path);

// An open directory holding a flock lock, released (retried while interrupted) and
// closed when dropped. Construction never waits: a lock held elsewhere fails at once
// with the system's EWOULDBLOCK error.
class LockedDirectory {
public:
    enum class Mode { Shared, Exclusive };
    LockedDirectory(Fd handle, Mode mode);
    LockedDirectory(LockedDirectory&& other) noexcept = default;
    LockedDirectory& operator=(LockedDirectory&& other) noexcept;
    LockedDirectory(const LockedDirectory&) = delete;
    LockedDirectory& operator=(const LockedDirectory&) = delete;
    ~LockedDirectory();
    int get() const { return handle_.get(); }

private:
    void unlock();
    Fd handle_;
};

// Status of an open handle.
struct stat statHandle(int fd);

// Reads from the current position until the end or `limit` bytes.
std::string readUpTo(int fd, std::size_t limit);

// Status of `name` below `directory` without following a final link; none when absent.
std::optional<struct stat> statOptional(int directory, const std::string& name);

// Creates `name` exclusively (mode 0600, links not followed), writes all bytes and
// flushes the file before closing it.
void writePrivateFile(int directory, const std::string& name, std::string_view bytes);

// Renames `from` below `fromDirectory` to `to` below `toDirectory`, failing with the
// system's EEXIST error rather than replacing an existing name.
void renameNoReplace(int fromDirectory, const std::string& from, int toDirectory, const std::string& to);

// Forces a directory's entries to stable storage.
void syncDirectory(int directory);

// Where runs assemble their work before one rename publishes it: "<prefix>-<host>-<pid>-<n>".
constexpr std::string_view kStagePreparing = ".storage-preparing";
constexpr std::string_view kImportPreparing = ".storage-import-preparing";
constexpr std::string_view kArchivePreparing = ".storage-archive-preparing";

// 32 hexadecimal digits naming where this run's process ids mean something: this machine's boot
// and its process namespace. A run that cannot read them gets an identity of its own alone.
const std::string& hostIdentity();

// A fresh "<prefix>-<host>-<pid>-<n>"; the counter is shared by the whole process.
std::string preparationName(std::string_view prefix);

// Removes `name` below `directory` with everything below it, never leaving the directory's
// file system. The first failure stops the removal.
void discard(int directory, const std::string& name);

// Removes the preparation directory `name` when it still is the object open as `fd`; every
// failure is swallowed, so that the error that led here is the one reported. True when it
// is gone.
bool discardPreparation(int directory, const std::string& name, int fd);

// Removes what interrupted runs left in `directory`: the preparation directories of the
// given prefixes that this host made, whose process is gone and whose lock nobody holds. A
// live run keeps its preparation locked from the moment the name appears, and its host and
// process id are in the name, so neither a run that is still working nor one that has just
// made its name loses it, on this machine or on another that shares the folder. A name of
// another host, or one without a host, stays. Returns the names removed; a leftover that
// cannot be removed stays for a later run.
std::vector<std::string> removeLeftovers(int directory, std::initializer_list<std::string_view> prefixes);

} // namespace obrisk::perfprobe::ios_storage::recovery
