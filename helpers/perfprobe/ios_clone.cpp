/*
 * Checks whether a cloned simulator still depends on its source, on disk and in the files its
 * processes hold open. Both audits begin with pair, which makes sure that the two device
 * directories are real, distinct and in one set. The disk audit walks the clone, then the source
 * only to match hard-linked files by inode, and finally confirms that neither directory was
 * replaced. The open-file audit compares lsof names with the source paths as text. A flag beside
 * each reply marks a negative verdict.
 */
#include "ios_clone.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>

#include "input.h"
#include "ios_storage.h"

namespace obrisk::perfprobe::ios_clone {

using ios_storage::Fd;
using json::Out;
using json::OutArray;
using json::OutObject;
using json::Value;

namespace {

const char* const kChanged = "Simulator data root changed during the scan";

[[noreturn]] void systemFailure(int error) {
    throw Failure(osError(error));
}

[[noreturn]] void walkFailure(const std::string& path, int error) {
    throw Failure("IO error for operation on " + path + ": " + osError(error));
}

// The remainder of `path` below `base`, or none when it does not lie under it.
std::optional<std::vector<std::string>> remainder(const std::string& path, const std::string& base) {
    // Compares whole components, so /S/AB is not below /S/A. Equal paths give an empty list rather
    // than none, which makes `under` true for the directory itself.
    auto p = pathComponents(path), b = pathComponents(base);
    if (b.size() > p.size() || !std::equal(b.begin(), b.end(), p.begin())) {
        return std::nullopt;
    }
    return std::vector<std::string>(p.begin() + static_cast<std::ptrdiff_t>(b.size()), p.end());
}

bool under(const std::string& path, const std::string& base) {
    return remainder(path, base).has_value();
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The path without its last component, as written; none when there is no parent.
std::optional<std::string> parentOf(std::string path) {
    // Trailing slashes go first: /S/A/data// gives /S/A. /S gives /, while / itself and a bare
    // name give none.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    auto slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") {
        return std::nullopt;
    }
    std::string parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') {
        parent.pop_back();
    }
    return parent.empty() ? std::string("/") : parent;
}

std::string joinPath(const std::string& base, const std::string& rest) {
    if (rest.empty()) {
        return base;
    }
    // An absolute `rest` replaces the base, as when the system follows a link with an absolute
    // target.
    if (rest.front() == '/') {
        return rest;
    }
    if (base.empty()) {
        return rest;
    }
    return base.back() == '/' ? base + rest : base + "/" + rest;
}

std::optional<std::string> canonical(const std::string& path) {
    // realpath allocates the result with malloc, hence free. On failure the pointer is null and
    // free does not run, so errno still holds realpath's error for logReplacement.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

// Names on disk can hold arbitrary bytes but the JSON reply needs UTF-8, so such a path fails the
// audit instead of being altered.
const std::string& checked(const std::string& path) {
    if (!json::validUtf8(path)) {
        throw Failure("path contains invalid UTF-8 characters");
    }
    return path;
}

} // namespace

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> out;
    if (!path.empty() && path.front() == '/') {
        // The root is a component of its own, which keeps /a and a apart. A ".." is not resolved
        // here.
        out.emplace_back("/");
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        auto part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") {
            out.emplace_back(part);
        }
        start = slash + 1;
    }
    return out;
}

Simulator readSimulator(const Value& value) {
    static const json::RecordShape shape{"Simulator", {"udid", "data_directory"}, {true, true}, 2};
    Simulator s;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        (i == 0 ? s.udid : s.dataDirectory) = json::readString(v);
    });
    return s;
}

namespace {

std::vector<std::string> sortedEntries(int fd, const std::string& path) {
    std::vector<std::string> out;
    int error = 0;
    if (!ios_storage::listEntries(fd, out, error)) {
        walkFailure(path, error);
    }
    // Directory order is not fixed; sorting makes the order of findings repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// Depth first in name order, the start not visited, links never followed, other file
// systems visited but not entered. `visit(dirfd, name, relative, status)` returns false to stop.
template <class Visit>
bool walk(int fd, const std::string& root, const std::string& relative, dev_t rootDevice, Visit& visit) {
    for (const auto& name : sortedEntries(fd, joinPath(root, relative))) {
        std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat st { };
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            walkFailure(joinPath(root, path), errno);
        }
        if (!visit(fd, name, path, st)) {
            return false;
        }
        // The visitor has already seen a directory on another file system, which is how the
        // boundary gets reported; its contents are left alone.
        if (!S_ISDIR(st.st_mode) || st.st_dev != rootDevice) {
            continue;
        }
        // Opened by name below the parent's handle, so a rename higher up does not redirect the
        // walk; O_NOFOLLOW makes the call fail if the entry became a link after its status was
        // read.
        Fd child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.get() < 0) {
            walkFailure(joinPath(root, path), errno);
        }
        if (!walk(child.get(), root, path, rootDevice, visit)) {
            return false;
        }
    }
    return true;
}

Fd openDevice(const Device& d) {
    Fd fd(::open(d.directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        walkFailure(d.directory, errno);
    }
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0) {
        systemFailure(errno);
    }
    // `device` recorded these numbers earlier; comparing them on the open handle shows that the
    // path still names the same directory.
    if (st.st_dev != d.status.st_dev || st.st_ino != d.status.st_ino) {
        throw Failure(kChanged);
    }
    return fd;
}

// Looks the path up afresh, because a handle would go on showing the old directory after a rename.
// It has to run after the walks to cover them.
void checkIdentity(const Device& d) {
    struct stat st { };
    if (::lstat(d.directory.c_str(), &st) != 0) {
        systemFailure(errno);
    }
    if (st.st_dev != d.status.st_dev || st.st_ino != d.status.st_ino) {
        throw Failure(kChanged);
    }
}

} // namespace

Request readRequest(const Value& value) {
    static const json::RecordShape shape{
        "Request", {"source", "clone", "logs_directory"}, {true, true, false}, 3};
    Request r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.source = readSimulator(v);
        } else if (i == 1) {
            r.clone = readSimulator(v);
        } else if (json::isNull(v)) {
            r.logsDirectory.reset();
        } else {
            r.logsDirectory = json::readString(v);
        }
    });
    return r;
}

OpenFileRequest readOpenFileRequest(const Value& value) {
    static const json::RecordShape shape{
        "OpenFileRequest", {"target", "process_ids", "observation"}, {true, true, true}, 3};
    OpenFileRequest r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.target = readRequest(v);
        } else if (i == 1) {
            for (const auto& item : json::readArray(v)) {
                // The set drops repeated IDs. Zero passes this check and is refused later by
                // `scan`.
                r.processIds.insert(static_cast<std::uint32_t>(json::readUnsigned(item, UINT32_MAX, "u32")));
            }
        } else {
            r.observation = json::readString(v);
        }
    });
    return r;
}

// Takes the parent of the data directory, /S/A/data giving /S/A, once from the path as given and
// once from the validated root. Their text may differ where an ancestor is a link, but device and
// inode must agree; the resolved path is kept.
Device device(const Simulator& simulator) {
    ios_storage::Request storage{simulator.udid, simulator.dataDirectory, {}};
    auto root = ios_storage::validatedRoot(storage);
    auto given = parentOf(simulator.dataDirectory);
    if (!given) {
        throw Failure("Expected a simulator device directory");
    }
    Device d;
    // lstat shows a link as a link, so a device directory that is itself one fails the next test.
    if (::lstat(given->c_str(), &d.status) != 0) {
        systemFailure(errno);
    }
    if (!S_ISDIR(d.status.st_mode)) {
        throw Failure("Simulator device root must be a real directory");
    }
    auto resolved = parentOf(root.path);
    if (!resolved) {
        throw Failure("Expected a simulator device directory");
    }
    struct stat st { };
    if (::lstat(resolved->c_str(), &st) != 0) {
        systemFailure(errno);
    }
    if (st.st_dev != d.status.st_dev || st.st_ino != d.status.st_ino) {
        throw Failure(kChanged);
    }
    d.directory = *resolved;
    return d;
}

std::pair<Device, Device> pair(const Request& request) {
    if (equalIgnoringCase(request.source.udid, request.clone.udid)) {
        throw Failure("Source and clone must be different simulators");
    }
    Device source = device(request.source);
    Device clone = device(request.clone);
    auto sp = parentOf(source.directory), cp = parentOf(clone.directory);
    // One set means one parent directory: /S/A and /S/B pass, /S/A and /T/B do not. The inode test
    // also refuses two names of one directory.
    bool sameSet = sp && cp && pathComponents(*sp) == pathComponents(*cp);
    bool same = source.status.st_dev == clone.status.st_dev && source.status.st_ino == clone.status.st_ino;
    if (!sameSet || same) {
        throw Failure("Source and clone must be separate devices in one simulator set");
    }
    return {std::move(source), std::move(clone)};
}

// A logs root that is relative, missing or no real directory throws, whereas a per-device entry of
// the wrong type gives none. The paths returned are below the resolved root.
std::optional<std::pair<std::string, std::string>> logReplacement(const Request& request) {
    if (!request.logsDirectory) {
        return std::nullopt;
    }
    const std::string& logs = *request.logsDirectory;
    const char* const message = "CoreSimulator logs root must be a real absolute directory";
    if (logs.empty() || logs.front() != '/') {
        throw Failure(message);
    }
    struct stat st { };
    if (::lstat(logs.c_str(), &st) != 0) {
        systemFailure(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        throw Failure(message);
    }
    auto root = canonical(logs);
    if (!root) {
        systemFailure(errno);
    }
    std::string source = joinPath(*root, request.source.udid), clone = joinPath(*root, request.clone.udid);
    auto usable = [](const std::string& path) {
        struct stat s { };
        if (::lstat(path.c_str(), &s) == 0) {
            return S_ISDIR(s.st_mode);
        }
        // A log directory that does not exist is accepted, so the pair may name paths absent from
        // disk.
        if (errno == ENOENT) {
            return true;
        }
        systemFailure(errno);
    };
    if (!usable(source) || !usable(clone)) {
        return std::nullopt;
    }
    return std::make_pair(source, clone);
}

// Finds links and boundaries while it walks the clone; shared files follow, because they need the
// second walk. An unreadable directory throws, so it does not shorten the report unnoticed.
Report auditReport(const Request& request) {
    // Named references rather than a structured binding: the walkers below capture them.
    auto devices = pair(request);
    Device& source = devices.first;
    Device& clone = devices.second;
    auto logs = logReplacement(request);
    Report report{
        request.source.udid, request.clone.udid, checked(source.directory), checked(clone.directory), {}};
    auto& findings = report.findings;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::string>> linked;
    const std::string& sourceDir = source.directory;
    const std::string& cloneDir = clone.directory;

    // Reports a link whose target leads to the source by text, by resolution or by a component
    // equal to the source UDID. The last catches paths outside the device directory, such as /L/A
    // for UDID A. A link without a replacement is still reported.
    auto symlinkFinding = [&](int dirfd, const std::string& name, const std::string& relative) {
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlinkat(dirfd, name.c_str(), target.data(), target.size());
        if (n < 0) {
            systemFailure(errno);
        }
        target.resize(static_cast<std::size_t>(n));
        auto parent = relative.rfind('/');
        // A relative target starts at the link's own directory. For clone /S/B, link
        // data/Library/x with target ../../../A/data becomes /S/B/data/Library/../../../A/data,
        // which normalizes to /S/A/data.
        std::string resolved = joinPath(
            parent == std::string::npos ? cloneDir : joinPath(cloneDir, relative.substr(0, parent)), target);
        std::string normalized = open_files::normalize(resolved);
        // The text form also serves a dangling link, for which realpath gives none; realpath in
        // turn sees through links that the text does not show.
        auto real = canonical(resolved);
        bool reaches = under(normalized, sourceDir) || (real && under(*real, sourceDir));
        if (!reaches) {
            for (const auto& part : pathComponents(resolved)) {
                if (json::validUtf8(part) && equalIgnoringCase(part, request.source.udid)) {
                    reaches = true;
                }
            }
        }
        if (!reaches) {
            return;
        }
        std::optional<std::string> replacement;
        auto rest = remainder(normalized, sourceDir);
        bool placed = false;
        // Carries the part below the source over to the clone, /S/A/data/x to /S/B/data/x, if the
        // target resolves to just its normalized path and the counterpart exists and resolves
        // inside the clone.
        if (rest && real && pathComponents(*real) == pathComponents(normalized)) {
            std::string candidate = cloneDir;
            for (const auto& part : *rest) {
                candidate = joinPath(candidate, part);
            }
            auto candidateReal = canonical(candidate);
            if (candidateReal && under(*candidateReal, cloneDir)) {
                replacement = checked(candidate);
                placed = true;
            }
        }
        // The logs link leads outside the device directories, so the rule above cannot place it.
        // Only data/Library/Logs aimed exactly at the source's log directory qualifies; that
        // directory may be missing.
        if (!placed && logs && pathComponents(relative) == pathComponents("data/Library/Logs") &&
            pathComponents(normalized) == pathComponents(logs->first) &&
            (!real || pathComponents(*real) == pathComponents(logs->first))) {
            replacement = checked(logs->second);
        }
        findings.push_back(
            Finding{Finding::Kind::Symlink, checked(relative), checked(target), replacement, {}});
    };

    Fd cloneFd = openDevice(clone);
    auto visitClone = [&](int dirfd, const std::string& name, const std::string& relative,
                          const struct stat& st) {
        if (st.st_dev != clone.status.st_dev) {
            findings.push_back(Finding{Finding::Kind::FilesystemBoundary, checked(relative), {}, {}, {}});
        } else if (S_ISREG(st.st_mode) && st.st_nlink >= 2) {
            // A count of two or more means another name exists somewhere, perhaps in the clone
            // itself; the walk of the source settles which files are shared.
            linked[{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}].push_back(
                relative);
        } else if (S_ISLNK(st.st_mode)) {
            symlinkFinding(dirfd, name, relative);
        }
        return true;
    };
    walk(cloneFd.get(), cloneDir, "", clone.status.st_dev, visitClone);

    // Hard links cannot cross file systems, so the source is walked only if both simulators lie on
    // one and the clone has multiply linked files.
    if (!linked.empty() && source.status.st_dev == clone.status.st_dev) {
        Fd sourceFd = openDevice(source);
        auto visitSource = [&](int, const std::string&, const std::string& relative, const struct stat& st) {
            if (!S_ISREG(st.st_mode) || st.st_nlink < 2) {
                return true;
            }
            auto it =
                linked.find({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
            if (it == linked.end()) {
                return true;
            }
            for (const auto& path : it->second) {
                findings.push_back(
                    Finding{Finding::Kind::SharedFile, checked(path), {}, {}, checked(relative)});
            }
            // One match per inode is enough: clone names a and b with source names x and y give
            // two findings, both with source path x. An empty map ends the walk early.
            linked.erase(it);
            return !linked.empty();
        };
        walk(sourceFd.get(), sourceDir, "", source.status.st_dev, visitSource);
    }
    checkIdentity(source);
    checkIdentity(clone);
    return report;
}

Out reportJson(const Report& report) {
    OutArray findings;
    for (const auto& f : report.findings) {
        switch (f.kind) {
        case Finding::Kind::Symlink:
            findings.push_back(OutObject{{"kind", Out("symlink")},
                                         {"path", Out(f.path)},
                                         {"target", Out(f.target)},
                                         {"replacement", Out::optional(f.replacement)}});
            break;
        case Finding::Kind::SharedFile:
            findings.push_back(OutObject{
                {"kind", Out("shared-file")}, {"path", Out(f.path)}, {"source_path", Out(f.sourcePath)}});
            break;
        case Finding::Kind::FilesystemBoundary:
            findings.push_back(OutObject{{"kind", Out("filesystem-boundary")}, {"path", Out(f.path)}});
            break;
        }
    }
    return OutObject{{"source_udid", Out(report.sourceUdid)},
                     {"clone_udid", Out(report.cloneUdid)},
                     {"source_directory", Out(report.sourceDirectory)},
                     {"clone_directory", Out(report.cloneDirectory)},
                     {"findings", Out(std::move(findings))}};
}

Out audit(const Request& request, bool& negative) {
    Report report = auditReport(request);
    negative = !report.findings.empty();
    return reportJson(report);
}

Out auditOpenFiles(const OpenFileRequest& request, bool& negative) {
    const Request& target = request.target;
    auto [source, clone] = pair(target);
    (void)clone;
    auto named = parentOf(target.source.dataDirectory);
    auto logs = logReplacement(target);
    // lsof names are matched as text, without realpath, so the resolved source directory and the
    // one the caller named both go in. The log directory gets both spellings too.
    std::vector<std::string> roots{source.directory};
    if (named) {
        roots.push_back(*named);
    }
    if (logs) {
        roots.push_back(logs->first);
    }
    // Added even when logReplacement gave none, so that open source logs are still found.
    if (target.logsDirectory) {
        roots.push_back(joinPath(*target.logsDirectory, target.source.udid));
    }
    auto scan = open_files::scan(request.processIds, request.observation, roots);
    // A process without a single absolute name makes the verdict negative too, since nothing was
    // learned about its files.
    negative = !scan.missing.empty() || !scan.references.empty();
    OutArray missing, references;
    for (auto pid : scan.missing) {
        missing.push_back(Out(pid));
    }
    for (const auto& [pid, path] : scan.references) {
        references.push_back(OutObject{{"pid", Out(pid)}, {"path", Out(checked(path))}});
    }
    return OutObject{{"source_udid", Out(target.source.udid)},
                     {"clone_udid", Out(target.clone.udid)},
                     {"absolute_paths", Out(scan.absolutePaths)},
                     {"missing_process_ids", Out(std::move(missing))},
                     {"source_references", Out(std::move(references))}};
}

namespace open_files {

// Works on the text alone. A ".." with nothing left before it is dropped: /a/../../b gives /b.
std::string normalize(const std::string& path) {
    bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        std::string part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
            continue;
        }
        kept.push_back(std::move(part));
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        out += (i ? "/" : "") + kept[i];
    }
    return out;
}

namespace {

std::optional<std::uint32_t> parsePid(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the next multiplication starts from a 32-bit value and
        // cannot overflow 64 bits; 4294967296 gives none.
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

// Reads lsof fields as a stream in which `p` sets the process for the `f` and `n` fields after it.
// Unknown or misplaced fields throw instead of being skipped.
Scan scan(const std::set<std::uint32_t>& processIds, const std::string& observation,
          const std::vector<std::string>& roots) {
    if (processIds.empty() || processIds.count(0)) {
        throw Failure("Supply the attributed clone process IDs");
    }
    if (!observation.empty()) {
        std::string_view trimmed(observation);
        // The text must end in NUL, newlines after it aside, which refuses output cut off inside a
        // field. An empty observation is valid and leaves each process in `missing`.
        while (!trimmed.empty() && trimmed.back() == '\n') {
            trimmed.remove_suffix(1);
        }
        if (trimmed.empty() || trimmed.back() != '\0') {
            throw Failure("Expected complete NUL-delimited lsof records");
        }
    }
    Scan result;
    result.missing = processIds;
    // Keyed by process and components, which orders the references and merges /a//b with /a/b;
    // emplace keeps the first spelling.
    std::map<std::pair<std::uint32_t, std::vector<std::string>>, std::string> found;
    std::optional<std::uint32_t> current;
    std::size_t start = 0;
    while (start <= observation.size()) {
        auto nul = observation.find('\0', start);
        if (nul == std::string::npos) {
            nul = observation.size();
        }
        std::string_view piece(observation.data() + start, nul - start);
        start = nul + 1;
        // lsof ends a record with a newline after its last NUL, so that newline stands in front of
        // the next piece: p12, NUL, newline, fcwd, NUL splits into `p12` and `fcwd`.
        while (!piece.empty() && piece.front() == '\n') {
            piece.remove_prefix(1);
        }
        if (piece.empty()) {
            continue;
        }
        // A second byte of the form 10xxxxxx means the first begins a multi-byte character and is
        // no field letter.
        if (piece.size() > 1 && (static_cast<unsigned char>(piece[1]) & 0xC0) == 0x80) {
            throw Failure("Invalid lsof field");
        }
        std::string_view value = piece.substr(1);
        switch (piece.front()) {
        case 'p': {
            auto pid = parsePid(value);
            if (!pid || !processIds.count(*pid)) {
                throw Failure("lsof reported a PID outside the clone process set");
            }
            current = pid;
            break;
        }
        case 'f':
            if (!current) {
                throw Failure("Unexpected lsof field");
            }
            break;
        case 'n': {
            if (!current) {
                throw Failure("lsof path is missing its process record");
            }
            // Names such as those of pipes do not start with a slash; they neither count nor clear
            // the process from `missing`.
            if (value.empty() || value.front() != '/') {
                break;
            }
            ++result.absolutePaths;
            result.missing.erase(*current);
            std::string name(value);
            std::string normalized = normalize(name);
            for (const auto& root : roots) {
                if (under(normalized, root)) {
                    found.emplace(std::make_pair(*current, pathComponents(name)), name);
                    break;
                }
            }
            break;
        }
        default:
            throw Failure("Unexpected lsof field");
        }
    }
    for (auto& [key, name] : found) {
        result.references.emplace_back(key.first, std::move(name));
    }
    return result;
}

} // namespace open_files
} // namespace obrisk::perfprobe::ios_clone
