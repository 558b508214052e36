#include "DeviceManagement/AndroidPlatformTools.h"

#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/SdkRepositoryManifest.h"
#include "DeviceManagement/TextRules.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"
#include "Runtime/UUID.h"

#include <boost/url.hpp>

#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

namespace fs = std::filesystem;

namespace platformToolsDetail {

// Arguments made outside the coroutine that runs them (GCC 12 cannot take a braced list of strings
// inside a co_await expression).
template <class... Words>
std::vector<std::string> toolArguments(const Words&... words) {
    return {std::string(words)...};
}

BackendFailure invalidPackage() {
    return BackendFailure::unavailable(std::string(AndroidPlatformTools::invalidPackageMessage));
}

// Lines at every line break (LF, VT, FF, CR, CR LF, NEL, LS, PS), empty ones dropped.
std::vector<std::u32string> listingLines(std::string_view text) {
    std::optional<std::u32string> scalars = utf8Scalars(text);
    if (!scalars) {
        throw invalidPackage(); // a listing of names that are no text names nothing safely
    }
    std::vector<std::u32string> lines;
    std::u32string line;
    for (char32_t scalar : *scalars) {
        bool lineBreak = scalar == U'\n' || scalar == U'\v' || scalar == U'\f' || scalar == U'\r' ||
                         scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
        if (lineBreak) {
            if (!line.empty()) {
                lines.push_back(std::move(line));
            }
            line.clear();
        } else {
            line.push_back(scalar);
        }
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::u32string> piecesAt(const std::u32string& text, char32_t separator, bool keepEmpty) {
    std::vector<std::u32string> pieces;
    std::u32string piece;
    for (char32_t scalar : text) {
        if (scalar == separator) {
            if (keepEmpty || !piece.empty()) {
                pieces.push_back(std::move(piece));
            }
            piece.clear();
        } else {
            piece.push_back(scalar);
        }
    }
    if (keepEmpty || !piece.empty()) {
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::string lowerCased(const std::u32string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                                               static_cast<int32_t>(text.size()));
    unicode.toLower(icu::Locale::getRoot());
    std::string lower;
    unicode.toUTF8String(lower);
    return lower;
}

bool isSafeName(const std::u32string& name) {
    auto pieces = piecesAt(name, U'/', true);
    if (pieces.size() < 2 || pieces.front() != U"platform-tools") {
        return false;
    }
    for (char32_t scalar : name) {
        auto type = u_charType(static_cast<UChar32>(scalar));
        if (scalar == U'\\' || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) {
            return false;
        }
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i] == U"." || pieces[i] == U".." || (pieces[i].empty() && i + 1 < pieces.size())) {
            return false;
        }
    }
    return true;
}

std::string digestOfFile(const fs::path& file, SdkArchive::Digest kind) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::system_error(errno, std::generic_category(), "Cannot read " + file.string());
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const EVP_MD* algorithm = kind == SdkArchive::Digest::sha1 ? EVP_sha1() : EVP_sha256();
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
        throw std::runtime_error("The archive's digest is unavailable");
    }
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) {
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return text::hex(std::span<const std::uint8_t>(digest, length));
}

std::string lowerHex(std::string_view text) {
    std::string lower;
    for (char c : text) {
        lower.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return lower;
}

// Removes a folder with everything in it when it goes out of scope, however the scope ends.
struct StagingFolder {
    fs::path path;
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A file of our own for one download, removed with whatever it holds when it goes.
struct DownloadedFile {
    fs::path path;
    DownloadedFile() {
        char pattern[] = "/tmp/obrisk-platform-tools-XXXXXX";
        int descriptor = ::mkostemp(pattern, O_CLOEXEC);
        if (descriptor < 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot create a download file");
        }
        ::close(descriptor);
        path = pattern;
    }
    DownloadedFile(const DownloadedFile&) = delete;
    DownloadedFile& operator=(const DownloadedFile&) = delete;
    ~DownloadedFile() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// What an archive must hash to, and what a person reads when it does not.
struct Expected {
    SdkArchive::Digest digest = SdkArchive::Digest::sha256;
    std::string checksum; // lower-case hex
    std::optional<std::uint64_t> size;
    std::string_view mismatch;
};

std::optional<Expected> pinned(const AndroidPlatformTools::Options& options) {
    if (options.expectedSHA256.empty()) {
        return std::nullopt;
    }
    return Expected{SdkArchive::Digest::sha256, lowerHex(options.expectedSHA256), std::nullopt,
                    AndroidPlatformTools::digestMismatchMessage};
}

// A download's answer counts only when it is a 200 that came, after its redirects, over HTTPS
// from the vendor's host (the manifest's).
bool fromTheVendor(const HttpsDownload::Response& response, const std::string& vendorAddress) {
    auto wanted = boost::urls::parse_uri(vendorAddress);
    auto got = boost::urls::parse_uri(response.finalAddress);
    return response.status == 200 && got && got->scheme_id() == boost::urls::scheme::https && wanted &&
           wanted->host() == got->host();
}

boost::asio::awaitable<HttpsDownload::Response> fetch(const AndroidPlatformTools::Options& options,
                                                      std::string address, fs::path file) {
    // Plain statements: GCC 12 destroys the result of a co_await inside ?: twice.
    HttpsDownload::Response response;
    if (options.download) {
        response = co_await options.download(std::move(address), std::move(file));
    } else {
        response = co_await HttpsDownload::fetch(std::move(address), std::move(file));
    }
    co_return response;
}

// The platform-tools archive the manifest names, as an address on the vendor's host, and what it
// must hash to.
std::pair<std::string, Expected> listedArchive(const fs::path& manifest, const std::string& answeredFrom,
                                               const std::string& vendorAddress) {
    auto noListing = [] {
        return BackendFailure::unavailable(std::string(AndroidPlatformTools::manifestMessage));
    };
    std::error_code error;
    const std::uintmax_t size = fs::file_size(manifest, error);
    if (error || size > AndroidPlatformTools::manifestLimit) {
        throw noListing();
    }
    std::optional<std::string> text = readWholeFile(manifest);
    std::optional<SdkArchive> archive =
        text ? SdkRepositoryManifest::newestArchive(*text, "platform-tools") : std::nullopt;
    if (!archive) {
        throw noListing();
    }
    // The manifest names its archives beside itself; one named elsewhere is not taken.
    auto base = boost::urls::parse_uri(answeredFrom);
    auto reference = boost::urls::parse_uri_reference(archive->url);
    auto vendor = boost::urls::parse_uri(vendorAddress);
    boost::urls::url resolved;
    if (!base || !reference || !vendor || !boost::urls::resolve(*base, *reference, resolved) ||
        resolved.scheme_id() != boost::urls::scheme::https || resolved.host() != vendor->host()) {
        throw noListing();
    }
    return {std::string(resolved.buffer()), Expected{archive->digest, archive->checksum, archive->size,
                                                     AndroidPlatformTools::checksumMismatchMessage}};
}

boost::asio::awaitable<void> installChecked(fs::path archive, AndroidPlatformTools::Options options,
                                            std::optional<Expected> expected);

} // namespace platformToolsDetail

bool AndroidPlatformTools::isInstalled(const fs::path& sdk) {
    fs::path folder = sdk / "platform-tools";
    fs::path adb = folder / "adb";
    struct stat status { };
    if (::stat(adb.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(adb.c_str(), X_OK) == 0) {
        return true;
    }
    struct stat link { };
    if (::stat(folder.c_str(), &status) == 0 ||
        (::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode))) {
        throw BackendFailure::unavailable(std::string(existsMessage));
    }
    return false;
}

void AndroidPlatformTools::validateArchive(std::string_view names, std::string_view details) {
    using namespace platformToolsDetail;
    std::vector<std::u32string> entries = listingLines(names);
    std::vector<std::u32string> modes;
    for (const auto& line : listingLines(details)) {
        auto pieces = piecesAt(line, U' ', false);
        if (!pieces.empty() && pieces.front().size() == 10) {
            modes.push_back(pieces.front());
        }
    }
    bool hasAdb = false;
    for (const auto& name : entries) {
        hasAdb = hasAdb || name == U"platform-tools/adb";
    }
    if (!hasAdb || modes.size() != entries.size()) {
        throw invalidPackage();
    }
    // Two names one case-insensitive file system would make into one file.
    std::set<std::string> lowered;
    for (const auto& name : entries) {
        if (!lowered.insert(lowerCased(name)).second) {
            throw invalidPackage();
        }
    }
    for (const auto& mode : modes) {
        if (mode.front() != U'-' && mode.front() != U'd') {
            throw invalidPackage(); // links and devices are never unpacked
        }
    }
    for (const auto& name : entries) {
        if (!isSafeName(name)) {
            throw invalidPackage();
        }
    }
}

boost::asio::awaitable<void> AndroidPlatformTools::installArchive(fs::path archive, Options options) {
    std::optional<platformToolsDetail::Expected> expected = platformToolsDetail::pinned(options);
    co_await platformToolsDetail::installChecked(std::move(archive), std::move(options), std::move(expected));
}

boost::asio::awaitable<void> platformToolsDetail::installChecked(fs::path archive,
                                                                 AndroidPlatformTools::Options options,
                                                                 std::optional<Expected> expected) {
    using PlatformTools = AndroidPlatformTools;
    const fs::path& sdk = options.sdk;
    if (PlatformTools::isInstalled(sdk)) {
        co_return;
    }
    fs::create_directories(sdk);
    StagingFolder staging{sdk / (".platform-tools-" + UUID::random().upperText())};
    if (::mkdir(staging.path.c_str(), 0700) != 0) {
        int error = errno;
        std::string message = "Cannot create " + staging.path.string();
        staging.path.clear(); // not ours to remove
        throw std::system_error(error, std::generic_category(), message);
    }
    fs::path copy = staging.path / "platform-tools.zip";
    fs::copy_file(archive, copy);
    // The copy is what is checked, listed and unpacked, so the archive cannot change in between.
    if (expected) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(copy, error);
        if ((expected->size && (error || size != *expected->size)) ||
            digestOfFile(copy, expected->digest) != expected->checksum) {
            throw BackendFailure::unavailable(std::string(expected->mismatch));
        }
    }
    std::string names = co_await options.run(options.unzip, toolArguments("-Z", "-1", copy.string()),
                                             PlatformTools::listTimeout);
    std::string details = co_await options.run(options.unzip, toolArguments("-Z", "-l", copy.string()),
                                               PlatformTools::listTimeout);
    PlatformTools::validateArchive(names, details);
    co_await options.run(options.unzip, toolArguments("-q", "-n", copy.string(), "-d", staging.path.string()),
                         PlatformTools::listTimeout);
    fs::path unpacked = staging.path / "platform-tools";
    std::string version =
        co_await options.run(unpacked / "adb", toolArguments("version"), PlatformTools::versionTimeout);
    if (version.find("Android Debug Bridge version ") == std::string::npos) {
        throw BackendFailure::unavailable(std::string(PlatformTools::unverifiedMessage));
    }
    if (options.stop.stop_requested()) {
        throw Cancelled();
    }
    fs::path destination = sdk / "platform-tools";
    if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        co_return;
    }
    int error = errno;
    if (error == EEXIST && PlatformTools::isInstalled(sdk)) {
        co_return; // another install finished first
    }
    throw std::system_error(error, std::generic_category());
}

boost::asio::awaitable<void> AndroidPlatformTools::install(Options options) {
    using namespace platformToolsDetail;
    if (isInstalled(options.sdk)) {
        co_return;
    }
    // Code fetched from the network runs only when it is the package the vendor lists, with the
    // checksum the vendor publishes for it, or exactly the one the settings pin.
    std::string address;
    std::optional<Expected> expected;
    {
        DownloadedFile manifest;
        HttpsDownload::Response listed = co_await fetch(options, options.manifest, manifest.path);
        if (!fromTheVendor(listed, options.manifest)) {
            throw BackendFailure::unavailable(std::string(downloadFailedMessage));
        }
        std::tie(address, expected) = listedArchive(manifest.path, listed.finalAddress, options.manifest);
    }
    if (std::optional<Expected> pin = pinned(options)) {
        expected = std::move(pin);
    }
    DownloadedFile downloaded;
    HttpsDownload::Response response = co_await fetch(options, address, downloaded.path);
    if (!fromTheVendor(response, options.manifest)) {
        throw BackendFailure::unavailable(std::string(downloadFailedMessage));
    }
    co_await installChecked(downloaded.path, std::move(options), std::move(expected));
}

} // namespace obrisk
