/*
 * Installs skill folders and generated rule files, deciding for each target whether it is new,
 * current, outdated or changed by a person. Both install paths look at the target without
 * following a link, compare its content with what is wanted, then check stored digests: a record
 * file for folders, a marker for rules. Content that fails this check is copied to the backup
 * folder before it is replaced. Single files are written through a temporary file and a rename,
 * while a folder is removed and copied anew, its record last. A dry run takes the same decisions
 * but skips the writes.
 */
#include "DeviceControl/Catalogue/SkillInstall.h"
#include "DeviceControl/Protocol/ControlDigest.h"
#include "Runtime/OwnedDescriptor.h"

#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Text.h"

#include <unicode/ustring.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <random>
#include <set>

namespace obrisk {

namespace fs = std::filesystem;

namespace {

// Takes the error number as an argument because cleanup done before the throw, such as closing or
// unlinking, may overwrite errno.
[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Reads until end of file, so no size is needed beforehand. An interrupted read is retried and any
// other error throws, so a caller never receives a partial string.
std::string readBytes(const fs::path& path) {
    const OwnedDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        fail("read", path, errno);
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail("read", path, errno);
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// Asks ICU only for the converted length, giving it no output buffer. Well-formed, non-empty text
// therefore ends in U_BUFFER_OVERFLOW_ERROR, which counts as success here, and empty text ends in
// U_STRING_NOT_TERMINATED_WARNING. Malformed bytes give a different error and so false.
bool isUTF8(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING ||
           U_SUCCESS(status);
}

// Written aside in the same folder and renamed into place, so a reader never sees half a file.
// The rename replaces whatever name is at the target (a link included) without following it.
void writeAtomically(const fs::path& target, std::string_view bytes) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    fs::path temporary;
    OwnedDescriptor fd;
    // O_EXCL makes the open fail when the name is taken, so another writer's temporary file is
    // never reused. A collision draws a new suffix; any other error, or an eighteenth collision,
    // throws.
    for (int attempt = 0; !fd; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        // Staying in the target's folder keeps the rename within one directory. The leading dot
        // makes hashes() pass over a leftover, though onlyRecorded() would still notice it.
        temporary = target.parent_path() / ("." + target.filename().string() + ".tmp-" + suffix);
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!fd && (errno != EEXIST || attempt > 16)) {
            fail("write", temporary, errno);
        }
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            fd.reset();
            ::unlink(temporary.c_str());
            fail("write", temporary, error);
        }
        written += static_cast<size_t>(n);
    }
    // Flushing and closing come before the rename, so an error reported this late still leaves the
    // old target in place.
    if (::fsync(fd.get()) != 0 || !fd.close()) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("write", temporary, error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("rename", target, error);
    }
}

// The type of what is at a path without following a final link; nothing when there is
// nothing there or it cannot be read.
std::optional<fs::file_type> typeAt(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none) {
        return std::nullopt;
    }
    return status.type();
}

bool somethingAt(const fs::path& path) {
    return typeAt(path).has_value();
}

// The map is sorted by path, so equal maps give identical bytes. Paths and digests go through
// JSONValue for correct escaping. An empty map is written as an empty object on one line, which is
// why the closing brace depends on first.
std::string prettyRecord(const SkillInstall::HashMap& files) {
    std::string out = "{\n  \"files\" : {";
    bool first = true;
    for (const auto& [path, digest] : files) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        JSONValue(path).write(out);
        out += " : ";
        JSONValue(digest).write(out);
    }
    out += first ? "},\n" : "\n  },\n";
    out += "  \"version\" : 1\n}\n";
    return out;
}

} // namespace

// clock_ is a reference, so a clock passed in must outlive this object.
SkillInstall::SkillInstall(fs::path source, fs::path backups, bool isDryRun, const Clock* clock)
    : source_(std::move(source)), backups_(std::move(backups)), isDryRun_(isDryRun),
      clock_(clock ? *clock : Clock::live()) { }

std::string SkillInstall::digest(std::string_view bytes) {
    return sha256Hex(bytes);
}

// A missing or unreadable source folder throws, while an entry whose status cannot be read is
// passed over. Links to folders are not followed and so are not listed. The sort is needed because
// directory iteration has no defined order.
std::vector<std::string> SkillInstall::skillNames() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(source_)) {
        std::error_code error;
        const fs::file_status status = entry.symlink_status(error);
        if (error || !fs::is_directory(status)) {
            continue;
        }
        if (!fs::exists(entry.path() / "SKILL.md", error)) {
            continue;
        }
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

SkillInstall::HashMap SkillInstall::hashes(const fs::path& folder) {
    HashMap map;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) {
        return map;
    }
    // Resolving the root first lets each file's resolved path be compared with it. With root
    // /a/skill, the file /a/skill/references/a.md gets the key "references/a.md". The trailing
    // slash in the prefix keeps a sibling such as /a/skill2 from matching.
    const fs::path root = fs::canonical(folder, error);
    if (error) {
        return map;
    }
    const std::string prefix = root.string() + "/";
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        // For a hidden folder, skipping the entry alone would still descend into it, so recursion
        // is switched off as well. This also keeps the install record out of the map, so a copy
        // can compare equal to its source.
        if (it->path().filename().string().starts_with('.')) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code entryError;
        const fs::file_status status = it->symlink_status(entryError);
        if (entryError || !fs::is_regular_file(status)) {
            continue;
        }
        const std::string resolved = fs::canonical(it->path(), entryError).string();
        if (entryError || !resolved.starts_with(prefix)) {
            continue;
        }
        map[resolved.substr(prefix.size())] = digest(readBytes(it->path()));
    }
    return map;
}

bool SkillInstall::onlyRecorded(const fs::path& folder, const HashMap& files) {
    // The digests cover only visible regular files, so anything else in the copy (a hidden file, a
    // link, a folder of the person's) is checked for here: a replacement would delete it unseen.
    std::set<std::string> folders;
    // Collects every ancestor of each recorded file: "references/deep/a.md" adds "references/deep"
    // and "references". A folder outside this set, even an empty one, was not made by the install.
    for (const auto& [relative, digestText] : files) {
        for (fs::path parent = fs::path(relative).parent_path(); !parent.empty();
             parent = parent.parent_path()) {
            folders.insert(parent.string());
        }
    }
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error);
    if (error) {
        return false;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            return false;
        }
        const std::string relative = it->path().lexically_relative(folder).string();
        // Only the record at the top of the copy matches here; a file of the same name in a
        // subfolder has a longer relative path and must be listed.
        if (relative == recordName) {
            continue;
        }
        std::error_code entryError;
        const fs::file_status status = it->symlink_status(entryError);
        if (entryError) {
            return false;
        }
        // The status is taken without following links, so a link is neither a directory nor a
        // regular file here and makes the answer false, even if its path is recorded.
        const bool listed = fs::is_directory(status)      ? folders.contains(relative)
                            : fs::is_regular_file(status) ? files.contains(relative)
                                                          : false;
        if (!listed) {
            return false;
        }
    }
    return true;
}

// One digest that is not a string voids the whole record. Callers treat a missing record as no
// proof of origin, so a copy that differs from its source is then backed up and not silently
// replaced.
std::optional<SkillInstall::HashMap> SkillInstall::record(const fs::path& folder) {
    std::string bytes;
    try {
        bytes = readBytes(folder / recordName);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    JSONValue value;
    try {
        value = JSONValue::parse(bytes);
    } catch (const JSONParseError&) {
        return std::nullopt;
    }
    const JSONValue* files = value[std::string_view("files")];
    if (!files || !files->asObject()) {
        return std::nullopt;
    }
    HashMap map;
    for (const auto& [path, digestValue] : *files->asObject()) {
        const std::string* text = digestValue.asString();
        if (!text) {
            return std::nullopt;
        }
        map.emplace(path, *text);
    }
    return map;
}

void SkillInstall::writeRecord(const HashMap& files, const fs::path& folder) {
    writeAtomically(folder / recordName, prettyRecord(files));
}

fs::path SkillInstall::backupURL(const fs::path& target) const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock_.wallNow());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);

    // Flattens the target's parent into one folder name, so equal names from different places stay
    // apart: /home/u/skills/tool is backed up as home_u_skills/tool under the UTC stamp.
    const fs::path absolute = fs::absolute(target).lexically_normal();
    std::string flat;
    for (const fs::path& part : absolute.parent_path()) {
        const std::string piece = part.string();
        if (piece.empty() || piece == "/") {
            continue;
        }
        if (!flat.empty()) {
            flat += '_';
        }
        flat += piece;
    }
    fs::path candidate = backups_ / stamp / flat / absolute.filename();
    // A second backup within the same second, or parents that flatten alike such as /a/b and /a_b,
    // would meet an occupied path. The stamp then gets -2, -3 and so on. A dangling link counts as
    // occupied too.
    for (int n = 2; somethingAt(candidate); ++n) {
        candidate = backups_ / (std::string(stamp) + "-" + std::to_string(n)) / flat / absolute.filename();
    }
    return candidate;
}

void SkillInstall::replace(const fs::path& target, const fs::path& from, const HashMap& files) const {
    if (fs::exists(target)) {
        fs::remove_all(target);
    }
    // Copies just the files in the map, so hidden files and links in the source are left behind.
    // The target was removed first because copy_file throws when its destination exists.
    for (const auto& [relative, digestText] : files) {
        const fs::path destination = target / relative;
        fs::create_directories(destination.parent_path());
        fs::copy_file(from / relative, destination);
    }
    // Written last, so a copy that stopped halfway has no record. The next install then backs up
    // what it finds if it differs from the source.
    writeRecord(files, target);
}

SkillInstall::Outcome SkillInstall::install(const std::string& name, const fs::path& destination) const {
    const fs::path src = source_ / name;
    const fs::path dst = destination / name;
    const HashMap want = hashes(src);

    const std::optional<fs::file_type> type = typeAt(dst);
    if (!type) {
        if (!isDryRun_) {
            fs::create_directories(destination);
            replace(dst, src, want);
        }
        return Outcome::installed();
    }
    if (*type == fs::file_type::symlink) {
        return Outcome::skipped(dst.string() + " is a symbolic link");
    }
    if (*type != fs::file_type::directory) {
        return Outcome::skipped(dst.string() + " is a file");
    }

    const HashMap have = hashes(dst);
    const std::optional<HashMap> installed = record(dst);
    // Comes before the record check, so a copy that already matches the source is accepted whoever
    // made it. Its missing or outdated record is then written, which lets a later install
    // recognise the copy as untouched.
    if (have == want) {
        if (!isDryRun_ && installed != want) {
            writeRecord(want, dst);
        }
        return Outcome::unchanged();
    }
    // Both tests are needed: equal digests show that the recorded files are unaltered, and
    // onlyRecorded() finds hidden files, links or extra folders that the digests leave out.
    if (installed && *installed == have && onlyRecorded(dst, *installed)) {
        if (!isDryRun_) {
            replace(dst, src, want);
        }
        return Outcome::updated();
    }
    // Worked out before the dry-run test because the outcome reports this path either way. In a
    // real run the copy finishes before replace() removes anything, so a failed backup throws with
    // the target still intact.
    const fs::path backup = backupURL(dst);
    if (!isDryRun_) {
        fs::create_directories(backup.parent_path());
        // Links inside the copy are kept as links: a backup never pulls in files from elsewhere.
        fs::copy(dst, backup, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        replace(dst, src, want);
    }
    return Outcome::replaced(backup);
}

SkillInstall::Outcome SkillInstall::installRule(const std::string& rule, const std::string& fileName,
                                                const fs::path& folder) const {
    const fs::path target = folder / fileName;
    const std::optional<fs::file_type> type = typeAt(target);
    if (!type) {
        if (!isDryRun_) {
            fs::create_directories(folder);
            writeAtomically(target, rule);
        }
        return Outcome::installed();
    }
    if (*type == fs::file_type::symlink) {
        return Outcome::skipped(target.string() + " is a symbolic link");
    }
    if (*type != fs::file_type::regular) {
        return Outcome::skipped(target.string() + " is not a file");
    }

    const std::string existing = readBytes(target);
    // Existing text that is not UTF-8 stops the install with an exception before any comparison or
    // write, in a dry run too.
    if (!isUTF8(existing)) {
        fail("read", target, EILSEQ);
    }
    if (existing == rule) {
        return Outcome::unchanged();
    }
    // An outdated rule whose body still matches its own digest is overwritten without a backup. A
    // file with no marker fails this test and is backed up first.
    if (ruleIsUntouched(existing)) {
        if (!isDryRun_) {
            writeAtomically(target, rule);
        }
        return Outcome::updated();
    }
    const fs::path backup = backupURL(target);
    if (!isDryRun_) {
        fs::create_directories(backup.parent_path());
        fs::copy_file(target, backup);
        writeAtomically(target, rule);
    }
    return Outcome::replaced(backup);
}

std::optional<std::string> SkillInstall::cursorRule(std::string_view skillText, std::string_view guidesPath) {
    if (!skillText.starts_with("---\n")) {
        return std::nullopt;
    }
    // The search starts at 3, the newline ending the opening line, so an empty front matter also
    // closes. In "---\nname: a\n---\nBody" close is 11, the front matter is the 7 characters from
    // 4, and the body starts at close + 5, which is 16.
    const size_t close = skillText.find("\n---\n", 3);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view frontMatter = close > 4 ? skillText.substr(4, close - 4) : std::string_view{};

    std::optional<std::string_view> description;
    // The first description line wins, and an empty one gives no rule. Using <= lets a last line
    // without a newline be read; start then moves past the size and the loop ends.
    for (size_t start = 0; start <= frontMatter.size() && !description;) {
        size_t end = frontMatter.find('\n', start);
        if (end == std::string_view::npos) {
            end = frontMatter.size();
        }
        const std::string_view line = frontMatter.substr(start, end - start);
        if (line.starts_with("description:")) {
            description = text::trim(line.substr(12), text::blanks);
        }
        start = end + 1;
    }
    if (!description || description->empty()) {
        return std::nullopt;
    }

    // The value is placed between double quotes below, so a quote or backslash inside it needs a
    // backslash: say "hi" becomes say \"hi\".
    std::string escaped;
    for (char c : *description) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
        }
        escaped += c;
    }

    const std::string_view text = text::trim(skillText.substr(close + 5));
    // The body starts with the newline that follows the marker's closing -->. The digest must
    // cover exactly the bytes after that closing, since ruleIsUntouched() hashes the same range;
    // text added after the digest is taken would make each new rule look edited.
    std::string body = "\n";
    body += text;
    body += "\n\nReference guides: `";
    body += guidesPath;
    body += "`, under the project or your home folder.\n";

    std::string rule = "---\ndescription: \"" + escaped + "\"\nalwaysApply: false\n---\n";
    rule += ruleMarker;
    rule += digest(body);
    rule += "-->";
    rule += body;
    return rule;
}

bool SkillInstall::ruleIsUntouched(std::string_view ruleText) {
    const size_t marker = ruleText.find(ruleMarker);
    if (marker == std::string_view::npos) {
        return false;
    }
    const size_t recordedStart = marker + ruleMarker.size();
    const size_t close = ruleText.find("-->", recordedStart);
    if (close == std::string_view::npos) {
        return false;
    }
    // Hashes everything after the closing --> and compares it with the text between marker and
    // closing. A changed line ending or an added blank line at the end is enough to fail.
    return digest(ruleText.substr(close + 3)) == ruleText.substr(recordedStart, close - recordedStart);
}

} // namespace obrisk
