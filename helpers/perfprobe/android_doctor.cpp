/*
 * Judges whether an SDK directory is ready to run an arm64 emulator image, and whether a booted
 * guest has its framework services. The inspection checks the tools, reads the optional AVD
 * configuration, walks the system-images tree and then weighs the wanted image against the
 * emulator's revision. What it finds wrong with the installation is gathered as issues, and the
 * blocking ones decide readiness; a malformed request or an unreadable AVD configuration throws
 * Failure instead. The property, package ID and revision readers beneath it keep no state between
 * calls.
 */
#include "android_doctor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "guest_text.h"
#include "input.h"

namespace obrisk::perfprobe::android_doctor {

using json::Out;
using json::OutArray;
using json::OutObject;
using json::Value;

// Compares with the six ASCII blanks directly, so the locale has no say and the bytes of a
// multi-byte UTF-8 character are never taken for spaces.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result points into the given text, which has to outlive it.
std::string_view trim(std::string_view t) {
    while (!t.empty() && isSpace(t.front())) {
        t.remove_prefix(1);
    }
    while (!t.empty() && isSpace(t.back())) {
        t.remove_suffix(1);
    }
    return t;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction after it would wrap for a text
    // shorter than the suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

namespace {

constexpr std::size_t kPropertyLimit = 65536;

// Digits only: no sign, no blanks. A value above 4294967295 makes from_chars report a range error,
// and `out` then keeps its former value.
bool parseU32(std::string_view text, std::uint32_t& out) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// The parts of an ID become directory names in inspectImage, so a slash, a leading dot and ".."
// are all refused. "google_apis" and "arm64-v8a" pass.
bool packagePart(std::string_view p) {
    if (p.empty() || p.size() > 80 || p.find("..") != std::string_view::npos) {
        return false;
    }
    auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!alnum(p.front())) {
        return false;
    }
    return std::all_of(p.begin(), p.end(),
                       [&](char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; });
}

// A key with nothing after its "=" answers an empty string; only an absent key answers nullopt.
std::optional<std::string> property(const Properties& p, const std::string& key) {
    auto it = p.find(key);
    if (it == p.end()) {
        return std::nullopt;
    }
    return it->second;
}

// A missing or unreadable file means an unknown revision here, so it shows up as an empty field in
// the report and doesn't end the inspection.
std::optional<std::string> revisionOf(const std::string& path) {
    try {
        return property(properties(path), "Pkg.Revision");
    } catch (const Failure&) {
        return std::nullopt;
    }
}

// The directory's tag and the declared one normally agree word for word. For a tag ending in
// "_ps16k" the declaration may be a pair instead: "google_apis_ps16k" also matches
// "google_apis,page_size_16kb", in either order and with blanks around the comma.
bool tagMatches(const std::string& declared, const std::string& tag) {
    if (declared == tag) {
        return true;
    }
    if (!endsWith(tag, "_ps16k")) {
        return false;
    }
    auto comma = declared.find(',');
    if (comma == std::string::npos) {
        return false;
    }
    std::string_view a = trim(std::string_view(declared).substr(0, comma));
    // Only the first comma splits, so a third entry stays in b and makes the comparison fail.
    std::string_view b = trim(std::string_view(declared).substr(comma + 1));
    std::string_view base = std::string_view(tag).substr(0, tag.size() - 6);
    return (a == base && b == "page_size_16kb") || (a == "page_size_16kb" && b == base);
}

struct Image {
    std::string id;
    // Kept as written in the properties file, for the report; nothing compares it.
    std::optional<std::string> revision;
    bool compatible = false;
    bool pageSize16k = false;
    // The text after "emulator#", not yet parsed; revision() turns it into numbers when it is
    // compared.
    std::optional<std::string> minimumEmulator;
};

// Answers an image only when its directory names, its source.properties and its system.img agree.
// One that fails a check is left out of the list, so inspect reports a half-installed image as
// missing when it is the requested one.
std::optional<Image> inspectImage(const std::string& sdk, const std::string& api, const std::string& tag,
                                  const std::string& abi) {
    Image image;
    image.id = "system-images;" + api + ";" + tag + ";" + abi;
    // Directory names on disk are arbitrary, so they go through the same rules as an ID from a
    // request. Only the yes or no is used here.
    if (!components(image.id)) {
        return std::nullopt;
    }
    std::string dir = sdk + "/system-images/" + api + "/" + tag + "/" + abi;
    Properties p;
    try {
        p = properties(dir + "/source.properties");
    } catch (const Failure&) {
        return std::nullopt;
    }
    auto level = apiLevel(api);
    auto declaredLevel = property(p, "AndroidVersion.ApiLevel");
    // A directory "android-36.1" may declare either "36.1" or just "36".
    if (!level || !declaredLevel || (*declaredLevel != level->level && *declaredLevel != level->major)) {
        return std::nullopt;
    }
    auto declaredTag = property(p, "SystemImage.TagId");
    if (!declaredTag || !tagMatches(*declaredTag, tag)) {
        return std::nullopt;
    }
    auto declaredAbi = property(p, "SystemImage.Abi");
    if (!declaredAbi || *declaredAbi != abi) {
        return std::nullopt;
    }
    struct stat st { };
    // An empty or absent system.img marks an incomplete install, even when the properties are in
    // order.
    if (::stat((dir + "/system.img").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        return std::nullopt;
    }
    image.revision = property(p, "Pkg.Revision");
    // The host is taken to be arm64 throughout, in line with the "aarch64" that inspect reports.
    image.compatible = abi == "arm64-v8a";
    image.pageSize16k = tag.find("16k") != std::string::npos;
    // The dependencies form a comma-separated list. With "a, emulator#35.1.4" the first piece is
    // passed over and the second gives "35.1.4"; the first emulator entry wins.
    if (auto deps = property(p, "Pkg.Dependencies")) {
        std::string_view rest = *deps;
        for (;;) {
            auto comma = rest.find(',');
            // Without a comma, npos as the length takes the whole rest, so the last piece is
            // examined before the loop ends.
            std::string_view piece = trim(rest.substr(0, comma));
            if (piece.substr(0, 9) == "emulator#") {
                image.minimumEmulator = std::string(piece.substr(9));
                break;
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    return image;
}

// A finding for the report. The strings aren't owned, so they must be literals or otherwise
// outlive the issue list.
struct IssueSpec {
    const char* code;
    bool blocking;
    const char* message;
};

} // namespace

// Reads a file of key=value lines whole and throws Failure if it isn't a regular file, can't be
// read, is too large or isn't UTF-8.
Properties properties(const std::string& path) {
    struct stat st { };
    // Done before the open because opening a FIFO for reading would wait for a writer.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw Failure("Expected a regular configuration file");
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw Failure(osError(errno));
    }
    // One byte more than allowed, so a file at exactly the limit can be told from a larger one:
    // 65536 bytes pass, a 65537th trips the size check. A larger file is never read further.
    std::string text(kPropertyLimit + 1, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        // A read may return less than asked, hence the loop until end of file or a full buffer.
        ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved first, since close may overwrite errno.
            int e = errno;
            ::close(fd);
            throw Failure(osError(e));
        }
        if (n == 0) {
            break;
        }
        used += std::size_t(n);
    }
    ::close(fd);
    text.resize(used);
    if (!json::validUtf8(text)) {
        throw Failure("stream did not contain valid UTF-8");
    }
    if (text.size() > kPropertyLimit) {
        throw Failure("Configuration exceeds 64 KiB");
    }
    Properties map;
    for (auto raw : guest_text::lines(text)) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        auto eq = line.find('=');
        // A line without "=" is ignored, not an error.
        if (eq == std::string_view::npos) {
            continue;
        }
        // The first "=" splits, so "a=b=c" stores "b=c" under "a". When a key is repeated the last
        // line wins.
        map[std::string(trim(line.substr(0, eq)))] = std::string(trim(line.substr(eq + 1)));
    }
    return map;
}

// Splits "system-images;android-34;google_apis;arm64-v8a" into its last three parts. The views
// point into `id`, so the caller must keep that string alive and unchanged.
std::optional<Components> components(std::string_view id) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto semi = id.find(';', start);
        parts.push_back(
            id.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
        if (semi == std::string_view::npos) {
            break;
        }
        start = semi + 1;
    }
    // Empty parts are kept by the split: a trailing semicolon makes a fifth part and fails here,
    // while a doubled one within four parts fails in packagePart.
    if (parts.size() != 4 || parts[0] != "system-images") {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < 4; ++k) {
        if (!packagePart(parts[k])) {
            return std::nullopt;
        }
    }
    if (!apiLevel(parts[1])) {
        return std::nullopt;
    }
    return Components{parts[1], parts[2], parts[3]};
}

// Reads "android-36.1-ext2" as level "36.1" and major "36"; whatever follows the next dash is
// dropped. A name with letters in place of the number gives nullopt.
std::optional<ApiLevel> apiLevel(std::string_view name) {
    if (name.substr(0, 8) != "android-" || name.size() == 8) {
        return std::nullopt;
    }
    std::string_view level = name.substr(8);
    level = level.substr(0, level.find('-'));
    auto dot = level.find('.');
    std::string_view major = level.substr(0, dot);
    std::uint32_t n;
    if (!parseU32(major, n)) {
        return std::nullopt;
    }
    // Here n serves only to check the digits. The minor part may hold no further dot, so "36.0.1"
    // is refused.
    if (dot != std::string_view::npos && !parseU32(level.substr(dot + 1), n)) {
        return std::nullopt;
    }
    return ApiLevel{std::string(level), std::string(major)};
}

// Reads the first word as one to three numbers and fills the rest with zeros: "35.2 beta" gives
// {35, 2, 0}. Arrays compare element by element, so 35.10.0 ranks above 35.9.0, which a comparison
// of the texts would get wrong.
std::optional<Revision> revision(std::string_view text) {
    text = trim(text);
    std::string_view word = text.substr(0, std::find_if(text.begin(), text.end(), isSpace) - text.begin());
    if (word.empty()) {
        return std::nullopt;
    }
    Revision r{0, 0, 0};
    std::size_t k = 0;
    std::size_t start = 0;
    for (;;) {
        // Stops a fourth number before it would be written past the end of r.
        if (k == 3) {
            return std::nullopt;
        }
        auto dot = word.find('.', start);
        // An empty piece fails to parse, so "35." and "35..1" give nullopt.
        if (!parseU32(
                word.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start),
                r[k])) {
            return std::nullopt;
        }
        ++k;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return r;
}

// Lists the subdirectories in the order readdir gives them, which isn't sorted. A directory that
// can't be opened counts as empty, so an SDK without system-images simply yields no images.
std::vector<std::string> children(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) {
        return names;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st { };
        // Looks at the entry itself and not at a link's target, so symbolic links to directories
        // are left out.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        // The names end up in the JSON report, so those that aren't valid UTF-8 are dropped.
        if (!S_ISDIR(st.st_mode) || !json::validUtf8(name)) {
            continue;
        }
        names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

// True if any of the three execute bits is set, which doesn't promise that this process may run
// the file. Links are followed.
bool executable(const std::string& path) {
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

Request readRequest(const Value& value) {
    static const json::RecordShape shape{"Request", {"sdk", "image", "avd_config"}, {true, false, false}, 3};
    Request r;
    // The callback gets each field's position in the shape: 0 is sdk, 1 is image and 2 is
    // avd_config. Reordering the names above means changing these numbers too.
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.sdk = json::readString(v);
            return;
        }
        auto& field = i == 1 ? r.image : r.avdConfig;
        // An explicit null leaves the field unset, just as if it had been left out.
        if (json::isNull(v)) {
            field.reset();
        } else {
            field = json::readString(v);
        }
    });
    return r;
}

// Fills `ready` only when it returns; after a Failure the caller's value is unchanged. The issues
// are appended in the order of the checks, which is also their order in the report.
Out inspect(const Request& request, bool& ready) {
    if (request.sdk.empty() || request.sdk.front() != '/') {
        throw Failure("Use an absolute Android SDK path");
    }
    if (request.image && !components(*request.image)) {
        throw Failure("Expected an SDK system image package ID");
    }
    const std::string& sdk = request.sdk;
    std::vector<IssueSpec> issues;
    if (!executable(sdk + "/emulator/emulator")) {
        issues.push_back({"emulator-missing", true, "Install Android Emulator in SDK Manager."});
    }
    if (!executable(sdk + "/platform-tools/adb")) {
        issues.push_back({"adb-missing", true, "Install Android SDK Platform-Tools in SDK Manager."});
    }
    auto emulatorRevision = revisionOf(sdk + "/emulator/source.properties");
    auto platformToolsRevision = revisionOf(sdk + "/platform-tools/source.properties");

    // The image to judge: the request's own if given, else the one the AVD configuration selects,
    // else none, in which case all installed images are weighed.
    std::optional<std::string> requested = request.image;
    Out avd;
    if (request.avdConfig) {
        const std::string& path = *request.avdConfig;
        auto slash = path.rfind('/');
        // The path is known to start with a slash by the time the last test runs, so slash is a
        // real position there. Only the file name config.ini is accepted.
        if (path.empty() || path.front() != '/' || path.substr(slash + 1) != "config.ini") {
            throw Failure("Use the absolute path to an AVD config.ini");
        }
        // Failures pass through to the caller here: a configuration that was asked for by path has
        // to be readable.
        Properties config = properties(path);
        auto sysdir = property(config, "image.sysdir.1");
        std::optional<std::string> avdImage;
        if (sysdir) {
            std::string id = *sysdir;
            // Trailing separators go first, as each would turn into an extra empty part:
            // "system-images/android-34/google_apis/arm64-v8a/" becomes
            // "system-images;android-34;google_apis;arm64-v8a". Backslashes are treated like
            // slashes.
            while (!id.empty() && (id.back() == '/' || id.back() == '\\')) {
                id.pop_back();
            }
            std::replace_if(
                id.begin(), id.end(), [](char c) { return c == '/' || c == '\\'; }, ';');
            // An absolute path yields an empty first part and so is no valid ID.
            if (components(id)) {
                avdImage = id;
            }
        }
        if (!avdImage) {
            issues.push_back(
                {"avd-image-invalid", true, "The AVD configuration has no valid SDK system image path."});
        } else if (!request.image) {
            requested = avdImage;
        } else if (*request.image != *avdImage) {
            // The request's image stays the one that is judged below; the mismatch is only added
            // to the issues.
            issues.push_back({"image-mismatch", true, "The AVD configuration selects a different image."});
        }
        auto gpuMode = property(config, "hw.gpu.mode");
        auto gpuEnabled = property(config, "hw.gpu.enabled");
        // An optional without a value never equals "no", so a missing hw.gpu.enabled doesn't count
        // as software rendering, nor does a missing mode.
        bool software = gpuEnabled == "no" ||
                        (gpuMode && (*gpuMode == "auto" || *gpuMode == "swangle" ||
                                     *gpuMode == "swiftshader" || *gpuMode == "swiftshader_indirect"));
        if (software) {
            issues.push_back({"gpu-mode", false,
                              "The AVD config permits software rendering. Record the active renderer before "
                              "comparing memory."});
        }
        // A forced cold boot overrides the two snapshot settings. A missing forceColdBoot differs
        // from "yes" and so doesn't stop them, but one of them must still be "yes".
        bool quickBoot = property(config, "fastboot.forceColdBoot") != "yes" &&
                         (property(config, "fastboot.forceFastBoot") == "yes" ||
                          property(config, "fastboot.forceChosenSnapshotBoot") == "yes");
        if (quickBoot) {
            issues.push_back({"quick-boot", false,
                              "This AVD can load a snapshot. Use the same boot mode for both measurements."});
        }
        avd = OutObject{{"gpu_mode", Out::optional(gpuMode)},
                        {"gpu_enabled", Out::optional(gpuEnabled)},
                        {"ram", Out::optional(property(config, "hw.ramSize"))},
                        {"quick_boot", quickBoot}};
    }

    std::vector<Image> images;
    std::string root = sdk + "/system-images";
    // The tree is laid out as api/tag/abi, the same order as the parts of an ID.
    for (const auto& api : children(root)) {
        for (const auto& tag : children(root + "/" + api)) {
            for (const auto& abi : children(root + "/" + api + "/" + tag)) {
                if (auto image = inspectImage(sdk, api, tag, abi)) {
                    images.push_back(std::move(*image));
                }
            }
        }
    }
    // Sorted by ID so the report doesn't depend on the file system's listing order.
    std::sort(images.begin(), images.end(), [](const Image& a, const Image& b) { return a.id < b.id; });

    // Stays empty when the revision is missing or can't be parsed; the comparisons below then hold
    // no image against the emulator.
    std::optional<Revision> emulator = emulatorRevision ? revision(*emulatorRevision) : std::nullopt;
    if (!requested) {
        bool anyCompatible = false;
        // Starts true and is cleared by the first compatible image that may run. With emulator
        // 34.0.0 and minimums 35.0.0 and 33.0.0, the second image clears it. An unknown minimum or
        // emulator revision clears it as well. With no compatible image it stays true, which is
        // why anyCompatible is tested first.
        bool allNeedNewer = true;
        for (const auto& image : images) {
            if (!image.compatible) {
                continue;
            }
            anyCompatible = true;
            auto minimum = image.minimumEmulator ? revision(*image.minimumEmulator) : std::nullopt;
            if (!minimum || !emulator || !(*minimum > *emulator)) {
                allNeedNewer = false;
            }
        }
        if (!anyCompatible) {
            issues.push_back({"compatible-image-missing", true,
                              "Install a system image matching the emulator host architecture."});
        } else if (emulator && allNeedNewer) {
            issues.push_back({"emulator-revision", true,
                              "Update Android Emulator to a revision supported by an installed image."});
        }
    } else {
        // The IDs are compared as whole strings, and only images that passed inspectImage are in
        // the list.
        auto found =
            std::find_if(images.begin(), images.end(), [&](const Image& i) { return i.id == *requested; });
        if (found == images.end()) {
            issues.push_back(
                {"image-missing", true, "Install or repair the requested image in SDK Manager."});
        } else if (!found->compatible) {
            issues.push_back(
                {"image-architecture", true, "Install an image matching the emulator host architecture."});
        } else {
            // Page size and revision are looked at only once the architecture fits, so a wrong
            // architecture gives a single issue here.
            if (found->pageSize16k) {
                issues.push_back(
                    {"image-16k", false,
                     "This is a 16 KiB image. Keep its results separate from other page sizes."});
            }
            auto minimum = found->minimumEmulator ? revision(*found->minimumEmulator) : std::nullopt;
            if (minimum) {
                // With a known minimum but an unknown emulator revision, the verdict is a note
                // that doesn't block. An equal revision is enough: only a strictly lower one
                // blocks.
                if (!emulator) {
                    issues.push_back({"emulator-revision-unknown", false,
                                      "Check the emulator revision against the image's minimum."});
                } else if (*emulator < *minimum) {
                    issues.push_back(
                        {"emulator-revision", true,
                         "Update Android Emulator to the minimum revision required by the image."});
                }
            }
        }
    }

    // Notes such as gpu-mode or image-16k leave this true, and so does an empty list.
    ready = std::none_of(issues.begin(), issues.end(), [](const IssueSpec& i) { return i.blocking; });
    OutArray imageList, issueList;
    for (const auto& i : images) {
        imageList.push_back(OutObject{{"id", i.id},
                                      {"revision", Out::optional(i.revision)},
                                      {"compatible", i.compatible},
                                      {"page_size_16k", i.pageSize16k},
                                      {"minimum_emulator", Out::optional(i.minimumEmulator)}});
    }
    for (const auto& i : issues) {
        issueList.push_back(OutObject{{"code", i.code}, {"blocking", i.blocking}, {"message", i.message}});
    }
    return OutObject{{"ready", ready},
                     {"host_architecture", "aarch64"},
                     {"emulator_revision", Out::optional(emulatorRevision)},
                     {"platform_tools_revision", Out::optional(platformToolsRevision)},
                     {"requested_image", Out::optional(requested)},
                     {"installed_images", std::move(imageList)},
                     {"avd", std::move(avd)},
                     {"issues", std::move(issueList)}};
}

// Expects the boot property line, then the package and activity service lines in that order, for
// example "boot_completed=1", "Service package: found", "Service activity: not found". Any
// departure throws, so unreadable output isn't mistaken for an unhealthy guest.
GuestHealth guestHealth(std::string_view observation) {
    auto all = guest_text::lines(observation);
    GuestHealth h;
    std::string_view first = all.empty() ? std::string_view() : trim(all[0]);
    // An empty value is accepted and means the boot isn't complete yet.
    if (all.empty() ||
        (first != "boot_completed=1" && first != "boot_completed=0" && first != "boot_completed=")) {
        throw Failure("Unexpected Android boot property");
    }
    h.bootCompleted = first == "boot_completed=1";
    const char* services[] = {"package", "activity"};
    for (std::size_t k = 0; k < 2; ++k) {
        const Failure bad("Unexpected Android framework service status");
        if (all.size() <= k + 1) {
            throw bad;
        }
        std::string_view line = trim(all[k + 1]);
        if (line.substr(0, 8) != "Service ") {
            throw bad;
        }
        line.remove_prefix(8);
        // With "Service " removed, "package: found" has its separator at 7, so the name is the
        // first 7 characters and the status starts at 9.
        auto sep = line.find(": ");
        if (sep == std::string_view::npos || line.substr(0, sep) != services[k]) {
            throw bad;
        }
        std::string_view status = line.substr(sep + 2);
        // "not found" is a valid answer and is recorded; a status other than these two is an
        // error.
        if (status == "not found") {
            h.missingServices.push_back(services[k]);
        } else if (status != "found") {
            throw bad;
        }
    }
    for (std::size_t k = 3; k < all.size(); ++k) {
        if (!trim(all[k]).empty()) {
            throw Failure("Unexpected output after Android framework service status");
        }
    }
    h.ready = h.bootCompleted && h.missingServices.empty();
    return h;
}

// Missing services are written by name, so a guest that isn't ready shows whether the boot, a
// service or both are to blame.
Out guestHealthJson(const GuestHealth& h) {
    return OutObject{{"ready", h.ready},
                     {"boot_completed", h.bootCompleted},
                     {"missing_services", Out::strings(h.missingServices)}};
}

} // namespace obrisk::perfprobe::android_doctor
