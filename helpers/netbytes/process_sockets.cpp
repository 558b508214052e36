/*
 * Walks a procfs mount to learn which of one user's processes holds which socket, and looks up
 * interface counters and command names by pid. One descriptor on the mount, opened at construction
 * and closed at destruction, is the base for the later lookups, which use relative paths. A pass
 * splits the user's processes by network namespace: those sharing the reader's own have their
 * descriptors searched for sockets, the others are noted by namespace alone. A process may vanish
 * between any two steps, so a failed lookup skips the entry or gives a fallback instead of
 * throwing.
 */
#include "process_sockets.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk::netbytes {

namespace {

// The number in a link such as "socket:[12345]" or "net:[4026531833]" after `prefix`.
std::optional<std::uint64_t> bracketed(std::string_view link, std::string_view prefix) {
    // The 3 covers both brackets and at least one digit, so "net:[]" is refused before the slicing
    // below.
    if (link.size() < prefix.size() + 3 || link.substr(0, prefix.size()) != prefix ||
        link[prefix.size()] != '[' || link.back() != ']') {
        return std::nullopt;
    }
    // For "socket:[12345]" the prefix takes 7 of the 14 characters, so this takes 14 - 7 - 2 = 5
    // characters from position 8: "12345".
    std::string_view digits = link.substr(prefix.size() + 1, link.size() - prefix.size() - 2);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// The whole name must parse, so "self" and "12a" give nothing. from_chars accepts a minus sign for
// a signed type, hence the extra check for a positive value.
std::optional<std::int32_t> processNumber(const char* name) {
    std::int32_t pid = 0;
    const char* end = name + std::strlen(name);
    auto [stop, error] = std::from_chars(name, end, pid);
    if (error != std::errc() || stop != end || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// Reads in chunks up to the end because procfs files commonly report a size of 0. Nothing is
// returned only when the open fails; a read error other than EINTR ends the text at what was read
// so far.
std::optional<std::string> readWhole(int folder, const std::string& path) {
    int fd = ::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// Makes the result independent of the order in which processes are listed: with holders 300, 120
// and 450, the key ends at 120 whichever comes first.
void keepLowest(std::unordered_map<std::uint64_t, std::int32_t>& owners, std::uint64_t key,
                std::int32_t pid) {
    auto [place, added] = owners.try_emplace(key, pid);
    if (!added && pid < place->second) {
        place->second = pid;
    }
}

} // namespace

ProcessReader::ProcessReader(uid_t uid, const std::string& proc)
    : uid_(uid), proc_(::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (proc_ < 0) {
        throw std::system_error(errno, std::generic_category(), proc);
    }
}

ProcessReader::~ProcessReader() {
    ::close(proc_);
}

std::optional<std::uint64_t> ProcessReader::namespaceOf(const char* process) const {
    // readlinkat adds no terminating zero, so the returned length has to bound the view.
    char link[64];
    const std::string path = std::string(process) + "/ns/net";
    ssize_t length = ::readlinkat(proc_, path.c_str(), link, sizeof link);
    if (length <= 0) {
        return std::nullopt;
    }
    return bracketed(std::string_view(link, static_cast<std::size_t>(length)), "net:");
}

std::optional<std::uint64_t> ProcessReader::ownNamespace() const {
    return namespaceOf("self");
}

ProcessSockets ProcessReader::read() const {
    ProcessSockets found;
    const std::optional<std::uint64_t> own = ownNamespace();
    // Opens the folder afresh because closedir closes the descriptor it was given, while proc_
    // must stay open for later lookups. The new descriptor also has its own read position, so each
    // pass starts at the first entry.
    int listing = ::openat(proc_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* processes = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!processes) {
        // fdopendir takes over the descriptor only when it succeeds; after a failure it still has
        // to be closed here.
        if (listing >= 0) {
            ::close(listing);
        }
        return found;
    }
    char link[64];
    while (const dirent* entry = ::readdir(processes)) {
        std::optional<std::int32_t> pid = processNumber(entry->d_name);
        if (!pid) {
            continue;
        }
        // Another user's process is not ours to count (nor could its descriptors be read).
        struct stat owner { };
        if (::fstatat(proc_, entry->d_name, &owner, 0) != 0 || owner.st_uid != uid_) {
            continue;
        }
        std::optional<std::uint64_t> space = namespaceOf(entry->d_name);
        if (!space) {
            continue;
        }
        // If the reader's own namespace is unknown, the processes that get this far all go on to
        // the descriptor search.
        if (own && *space != *own) {
            // Its sockets are not in this namespace's diagnostics: its namespace's interfaces
            // count for it instead.
            keepLowest(found.namespaces, *space, *pid);
            continue;
        }
        const std::string descriptors = std::string(entry->d_name) + "/fd";
        int folder = ::openat(proc_, descriptors.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* held = folder < 0 ? nullptr : ::fdopendir(folder);
        if (!held) {
            if (folder >= 0) {
                ::close(folder);
            }
            continue;
        }
        while (const dirent* descriptor = ::readdir(held)) {
            if (descriptor->d_name[0] == '.') {
                continue;
            }
            // The stream owns folder by now, but the descriptor stays valid for relative lookups
            // until closedir.
            ssize_t length = ::readlinkat(folder, descriptor->d_name, link, sizeof link);
            if (length <= 0) {
                continue;
            }
            // Descriptors for files, pipes and the like fail the prefix test and are passed over.
            if (auto inode = bracketed(std::string_view(link, static_cast<std::size_t>(length)), "socket:")) {
                keepLowest(found.sockets, *inode, *pid);
            }
        }
        ::closedir(held);
    }
    ::closedir(processes);
    return found;
}

std::optional<InterfaceBytes> ProcessReader::namespaceBytes(std::int32_t pid) const {
    std::optional<std::string> text = readWhole(proc_, std::to_string(pid) + "/net/dev");
    if (!text) {
        return std::nullopt;
    }
    // Two heading lines, then "name: rx_bytes rx_packets ... (eight received) tx_bytes ...".
    InterfaceBytes total;
    std::string_view rest = *text;
    for (int line = 0; !rest.empty(); ++line) {
        const std::size_t end = rest.find('\n');
        std::string_view row = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t colon = row.find(':');
        if (line < 2 || colon == std::string_view::npos) {
            continue;
        }
        row.remove_prefix(colon + 1);
        std::uint64_t fields[9] = {};
        int read = 0;
        // from_chars does not skip blanks, so the column padding goes first. A row "lo: 500 5 0 0
        // 0 0 0 0 700" leaves 500 in fields[0] and 700 in fields[8]; one with fewer than nine
        // numbers adds nothing.
        while (read < 9) {
            while (!row.empty() && row.front() == ' ') {
                row.remove_prefix(1);
            }
            auto [stop, error] = std::from_chars(row.data(), row.data() + row.size(), fields[read]);
            if (error != std::errc()) {
                break;
            }
            row.remove_prefix(static_cast<std::size_t>(stop - row.data()));
            ++read;
        }
        if (read == 9) {
            total.received += fields[0];
            total.sent += fields[8];
        }
    }
    return total;
}

std::string ProcessReader::name(std::int32_t pid) const {
    std::optional<std::string> text = readWhole(proc_, std::to_string(pid) + "/comm");
    if (!text) {
        return "?";
    }
    if (!text->empty() && text->back() == '\n') {
        text->pop_back();
    }
    // One sample line per process: nothing in a name may end or split it.
    for (char& c : *text) {
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would count
        // as control characters and UTF-8 names would turn into question marks.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return *text;
}

} // namespace obrisk::netbytes
