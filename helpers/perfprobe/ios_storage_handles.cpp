#include "ios_storage_handles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "input.h"

namespace obrisk::perfprobe::ios_storage::recovery {

namespace {

constexpr std::size_t kHostDigits = 32;

bool decimal(std::string_view digits, std::size_t longest) {
    if (digits.empty() || digits.size() > longest || (digits.size() > 1 && digits[0] == '0')) {
        return false;
    }
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first line of a small system file; empty when it cannot be read.
std::string firstLine(const char* path) {
    std::string text;
    if (FILE* file = std::fopen(path, "re")) {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, file)) {
            text = buffer;
        }
        std::fclose(file);
    }
    if (auto end = text.find('\n'); end != std::string::npos) {
        text.resize(end);
    }
    return text;
}

std::string computeHostIdentity() {
    std::string boot = firstLine("/proc/sys/kernel/random/boot_id");
    char space[128] = {};
    ssize_t n = ::readlink("/proc/self/ns/pid", space, sizeof space - 1);
    Sha256 digest;
    if (boot.empty() || n <= 0) {
        // Unknown here: an identity of this run alone, which no run ever takes for its own.
        std::array<unsigned char, 32> random{};
        if (FILE* source = std::fopen("/dev/urandom", "re")) {
            if (std::fread(random.data(), 1, random.size(), source) != random.size()) {
                random.fill(0);
            }
            std::fclose(source);
        }
        digest.update(random.data(), random.size());
        digest.number(static_cast<std::uint64_t>(::getpid()));
    } else {
        digest.update(boot);
        digest.update("\n");
        digest.update(std::string_view(space, static_cast<std::size_t>(n)));
    }
    return digest.hex().substr(0, kHostDigits);
}

// The host and process id of a preparation name "<prefix>-<host>-<pid>-<n>" made by this
// program, or none for every other name.
struct Maker {
    std::string_view host;
    pid_t pid = 0;
};

std::optional<Maker> preparationMaker(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() + 1 || name.substr(0, prefix.size()) != prefix ||
        name[prefix.size()] != '-') {
        return std::nullopt;
    }
    std::string_view rest = name.substr(prefix.size() + 1);
    if (rest.size() <= kHostDigits || rest[kHostDigits] != '-') {
        return std::nullopt;
    }
    std::string_view host = rest.substr(0, kHostDigits);
    if (!std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return std::nullopt;
    }
    rest = rest.substr(kHostDigits + 1);
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view pid = rest.substr(0, dash);
    std::string_view counter = rest.substr(dash + 1);
    if (!decimal(pid, 9) || !decimal(counter, 20)) {
        return std::nullopt;
    }
    pid_t value = 0;
    for (char c : pid) {
        value = value * 10 + (c - '0');
    }
    // Zero would name this process group to kill(); no run has it anyway.
    if (value <= 0) {
        return std::nullopt;
    }
    return Maker{host, value};
}

bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

SystemFailure::SystemFailure(int code) : Failure(osError(code)), code_(code) { }

void systemFailure(int code) {
    throw SystemFailure(code);
}

Fd openPath(int directory, std::string_view path) {
    Fd current(::openat(directory, ".", kDirectoryFlags));
    if (current.get() < 0) {
        systemFailure(errno);
    }
    if (!path.empty() && path.front() == '/') {
        throw Failure("Expected a relative path");
    }
    std::size_t start = 0;
    while (start < path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        std::string part(path.substr(start, slash - start));
        start = slash + 1;
        if (part.empty()) {
            continue;
        }
        if (part == "." || part == "..") {
            throw Failure("Expected a relative path");
        }
        if (part.find('\0') != std::string::npos) {
            systemFailure(EINVAL);
        }
        Fd next(::openat(current.get(), part.c_str(), kDirectoryFlags));
        if (next.get() < 0) {
            systemFailure(errno);
        }
        current = std::move(next);
    }
    return current;
}

LockedDirectory::LockedDirectory(Fd handle, Mode mode) : handle_(std::move(handle)) {
    int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    if (::flock(handle_.get(), operation) != 0) {
        systemFailure(errno); // the handle closes with us
    }
}

LockedDirectory& LockedDirectory::operator=(LockedDirectory&& other) noexcept {
    if (this != &other) {
        unlock();
        handle_ = std::move(other.handle_);
    }
    return *this;
}

LockedDirectory::~LockedDirectory() {
    unlock();
}

void LockedDirectory::unlock() {
    if (handle_.get() < 0) {
        return;
    }
    while (::flock(handle_.get(), LOCK_UN) != 0 && errno == EINTR) { }
}

struct stat statHandle(int fd) {
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        systemFailure(errno);
    }
    return st;
}

std::string readUpTo(int fd, std::size_t limit) {
    std::string bytes(limit, '\0');
    std::size_t used = 0;
    while (used < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            systemFailure(errno);
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return bytes;
}

std::optional<struct stat> statOptional(int directory, const std::string& name) {
    struct stat st { };
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return st;
    }
    if (errno == ENOENT) {
        return std::nullopt;
    }
    systemFailure(errno);
}

void writePrivateFile(int directory, const std::string& name, std::string_view bytes) {
    Fd file(::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        systemFailure(errno);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            systemFailure(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) {
        systemFailure(errno);
    }
    if (::close(file.release()) != 0) {
        systemFailure(errno);
    }
}

void renameNoReplace(int fromDirectory, const std::string& from, int toDirectory, const std::string& to) {
    if (::renameat2(fromDirectory, from.c_str(), toDirectory, to.c_str(), RENAME_NOREPLACE) != 0) {
        systemFailure(errno);
    }
}

void syncDirectory(int directory) {
    if (::fsync(directory) != 0) {
        systemFailure(errno);
    }
}

const std::string& hostIdentity() {
    static const std::string identity = computeHostIdentity();
    return identity;
}

std::string preparationName(std::string_view prefix) {
    static std::atomic<std::uint64_t> counter{0};
    return std::string(prefix) + "-" + hostIdentity() + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter++);
}

void discard(int directory, const std::string& name) {
    struct stat st {
    }, parent{};
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        systemFailure(errno);
    }
    if (::fstat(directory, &parent) != 0) {
        systemFailure(errno);
    }
    if (st.st_dev != parent.st_dev) {
        throw Failure("Archive cleanup crosses a filesystem");
    }
    if (S_ISDIR(st.st_mode)) {
        Fd fd = slot::directoryChild(directory, name);
        for (const auto& child : slot::names(fd.get())) {
            discard(fd.get(), child);
        }
        if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0) {
            systemFailure(errno);
        }
    } else if (::unlinkat(directory, name.c_str(), 0) != 0) {
        systemFailure(errno);
    }
}

bool discardPreparation(int directory, const std::string& name, int fd) {
    try {
        struct stat named {
        }, held{};
        if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(fd, &held) != 0) {
            return false;
        }
        if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
            return false;
        }
        discard(directory, name);
        return true;
    } catch (...) {
        // What is left stays under its preparation name, which no reader takes for a result.
        return false;
    }
}

std::vector<std::string> removeLeftovers(int directory, std::initializer_list<std::string_view> prefixes) {
    std::vector<std::string> names, removed;
    int error = 0;
    if (!listEntries(directory, names, error)) {
        return removed;
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::optional<Maker> maker;
        for (auto prefix : prefixes) {
            if (!maker) {
                maker = preparationMaker(name, prefix);
            }
        }
        // A process id says nothing of a run on another machine, in another boot or in another
        // process namespace, which a shared folder holds as well: only this host's are weighed.
        // The process is checked first: a run holds its lock only from just after it made the
        // name, and it is alive all that while.
        if (!maker || maker->host != hostIdentity() || !processGone(maker->pid)) {
            continue;
        }
        Fd fd(::openat(directory, name.c_str(), kDirectoryFlags));
        if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        if (discardPreparation(directory, name, fd.get())) {
            removed.push_back(name);
        }
    }
    if (!removed.empty()) {
        ::fsync(directory);
    }
    return removed;
}

} // namespace obrisk::perfprobe::ios_storage::recovery
