// Directory-handle routines shared by the storage recovery and the clone repair: every
// path is resolved from an open directory one component at a time, no lookup follows a
// symbolic link, and locks are taken without waiting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "ios_storage.h"
#include "json.h"

namespace obrisk::perfprobe::ios_storage::recovery {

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

} // namespace obrisk::perfprobe::ios_storage::recovery
