#include "DeviceManagement/AppIconService.h"

#include "DeviceManagement/AdbRoutedRunner.h"
#include "DeviceManagement/AppParsing.h"
#include "DeviceManagement/AppsService.h"
#include "DeviceManagement/TextRules.h"
#include "Platform/PropertyList.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

// GCC 12 warns about Asio's coroutine frame allocator pairing here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace obrisk {

namespace fs = std::filesystem;
using boost::asio::awaitable;

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

constexpr std::int64_t iconToolOutputCap = 4 * 1024 * 1024;
constexpr std::int64_t badgingCap = 16 * 1024 * 1024;

// unzip reads its member arguments as wildcard patterns: match the path literally.
std::string literalZipMember(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '[' || c == '*' || c == '?') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

namespace AppIconParsing {

std::string stem(std::string_view fileName) {
    std::string name(fileName);
    if (endsWith(lowered(name), ".png")) {
        name.resize(name.size() - 4);
    }
    if (endsWith(name, "~ipad")) {
        name.resize(name.size() - 5);
    }
    if (endsWith(name, "~iphone")) {
        name.resize(name.size() - 7);
    }
    if (auto at = name.rfind('@');
        at != std::string::npos && endsWith(std::string_view(name).substr(at + 1), "x")) {
        name.resize(at);
    }
    return name;
}

std::vector<std::string> iconNames(const PropertyList& infoPlist) {
    std::vector<std::string> collected;
    auto appendFiles = [&](const PropertyList* files) {
        if (!files || !files->isArray()) {
            return;
        }
        for (const auto& item : files->items()) {
            if (!item.isString()) {
                return;
            }
        }
        for (const auto& item : files->items()) {
            collected.push_back(item.text());
        }
    };
    auto appendName = [&](const PropertyList* name) {
        if (name && name->isString()) {
            collected.push_back(name->text());
        }
    };
    if (infoPlist.isDictionary()) {
        for (const char* key : {"CFBundleIcons", "CFBundleIcons~ipad"}) {
            const PropertyList* icons = infoPlist.find(key);
            if (!icons || !icons->isDictionary()) {
                continue;
            }
            const PropertyList* primary = icons->find("CFBundlePrimaryIcon");
            if (!primary || !primary->isDictionary()) {
                continue;
            }
            appendFiles(primary->find("CFBundleIconFiles"));
            appendName(primary->find("CFBundleIconName"));
        }
        appendFiles(infoPlist.find("CFBundleIconFiles"));
        appendName(infoPlist.find("CFBundleIconFile"));
    }
    std::vector<std::string> stems;
    std::set<std::string> seen;
    for (const auto& name : collected) {
        std::string value = stem(name);
        if (!value.empty() && seen.insert(value).second) {
            stems.push_back(value);
        }
    }
    return stems;
}

std::vector<std::string> matchingFiles(const std::vector<std::string>& names,
                                       const std::vector<std::string>& files) {
    std::set<std::string> wanted(names.begin(), names.end());
    std::vector<std::string> matches;
    for (const auto& file : files) {
        if (endsWith(lowered(file), ".png") && wanted.count(stem(file))) {
            matches.push_back(file);
        }
    }
    std::sort(matches.begin(), matches.end());
    return matches;
}

std::optional<std::string> badgingIcon(std::string_view badging) {
    std::optional<std::string> best;
    long bestDensity = -1;
    for (auto line : nonEmptyLines(badging)) {
        constexpr std::string_view prefix = "application-icon-";
        if (line.substr(0, prefix.size()) != prefix) {
            continue;
        }
        std::string_view rest = line.substr(prefix.size());
        auto colon = rest.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string_view number = rest.substr(0, colon);
        if (!number.empty() && number.front() == '+') {
            number.remove_prefix(1);
        }
        long density = 0;
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), density);
        if (number.empty() || error != std::errc() || end != number.data() + number.size()) {
            continue;
        }
        auto first = rest.find('\''), last = rest.rfind('\'');
        if (first == std::string_view::npos || last == first) {
            continue;
        }
        std::string path(rest.substr(first + 1, last - first - 1));
        std::string lower = lowered(path);
        if (!(endsWith(lower, ".png") || endsWith(lower, ".webp"))) {
            continue;
        }
        if (path.front() == '/' || path.find("..") != std::string::npos) {
            continue;
        }
        if (density < 0 || density > 65533) {
            continue;
        }
        if (density > bestDensity) {
            bestDensity = density;
            best = path;
        }
    }
    return best;
}

} // namespace AppIconParsing

AppIconService::AppIconService()
    : AppIconService(AdbRoutedRunner::system(ToolPaths::forProcess().adb), ToolPaths::forProcess()) { }

AppIconService::AppIconService(std::shared_ptr<ProcessRunner> runner, ToolPaths tools,
                               fs::path temporaryFolder)
    : runner_(std::move(runner)), tools_(std::move(tools)),
      temporaryFolder_(temporaryFolder.empty() ? Paths::process().temporaryRoot()
                                               : std::move(temporaryFolder)) { }

awaitable<std::optional<std::string>> AppIconService::icon(InstalledApp app, ManagedPlatform on,
                                                           std::stop_token stop) {
    std::string key = app.id + "|" + app.version.value_or("");
    {
        std::lock_guard lock(mutex_);
        if (auto platform = cache_.find(on); platform != cache_.end()) {
            if (auto found = platform->second.find(key); found != platform->second.end()) {
                co_return found->second;
            }
        }
    }
    std::optional<std::string> answer;
    switch (on.kind()) {
    case ManagedPlatform::Kind::iOSSimulator:
        if (app.bundlePath) {
            answer = simulatorIcon(*app.bundlePath);
        }
        break;
    case ManagedPlatform::Kind::iPhone:
        break;
    case ManagedPlatform::Kind::android:
        if (!app.isSystem) {
            answer = co_await androidIcon(app.id, on.identifier(), stop);
        }
        break;
    }
    // A cancelled lookup answers but leaves no trace in the cache.
    if (stop.stop_requested()) {
        co_return answer;
    }
    std::lock_guard lock(mutex_);
    cache_[on][key] = answer;
    co_return answer;
}

AppIconService::Counts AppIconService::counts(const ManagedPlatform& on) const {
    std::lock_guard lock(mutex_);
    Counts counts;
    if (auto platform = cache_.find(on); platform != cache_.end()) {
        counts.looked = platform->second.size();
        for (const auto& [key, bytes] : platform->second) {
            counts.withIcon += bytes ? 1 : 0;
        }
    }
    return counts;
}

void AppIconService::forget(const ManagedPlatform& on) {
    std::lock_guard lock(mutex_);
    cache_.erase(on);
}

std::optional<std::string> AppIconService::simulatorIcon(const fs::path& bundle) {
    std::optional<std::string> info;
    try {
        info = readWholeFile(bundle / "Info.plist");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!info) {
        return std::nullopt;
    }
    auto plist = parsePropertyList(*info);
    if (!plist || !plist->isDictionary()) {
        return std::nullopt;
    }
    std::vector<std::string> files;
    std::error_code error;
    for (fs::directory_iterator it(bundle, error), end; it != end; it.increment(error)) {
        if (error) {
            return std::nullopt;
        }
        files.push_back(it->path().filename().string());
    }
    if (error) {
        return std::nullopt;
    }
    std::optional<std::string> best;
    std::uint32_t bestWidth = 0;
    for (const auto& name : AppIconParsing::matchingFiles(AppIconParsing::iconNames(*plist), files)) {
        std::optional<std::string> bytes;
        try {
            bytes = readWholeFile(bundle / name);
        } catch (const std::exception&) {
            continue;
        }
        if (!bytes || bytes->size() < 24 || bytes->compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
            continue;
        }
        auto byte = [&](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>((*bytes)[i]));
        };
        std::uint32_t width = byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19);
        if (!best || width > bestWidth) {
            best = std::move(bytes);
            bestWidth = width;
        }
    }
    return best;
}

awaitable<std::optional<std::string>> AppIconService::androidIcon(std::string package, std::string serial,
                                                                  std::stop_token stop) {
    auto aapt2 = tools_.aapt2();
    if (!aapt2) {
        co_return std::nullopt;
    }
    std::optional<std::string> answer;
    try {
        answer =
            co_await androidIconSteps(*aapt2, checkedAppIdentifier(package), checkedIdentifier(serial), stop);
    } catch (...) {
        answer.reset(); // whatever failed, the answer is "no icon"
    }
    co_return answer;
}

awaitable<std::optional<std::string>> AppIconService::androidIconSteps(fs::path aapt2, std::string package,
                                                                       std::string serial,
                                                                       std::stop_token stop) {
    // A private scratch folder per lookup, removed however the lookup ends.
    PrivateFolder scratch = PrivateFolder::withUUID("device-icons-", temporaryFolder_);
    fs::path localPackage = scratch.path() / "base.apk";

    std::vector<std::string> pathArguments{"-s", serial, "shell", "pm", "path", text::shellWord(package)};
    ProcessRequest pathRequest(tools_.adb.string(), std::move(pathArguments), 30, iconToolOutputCap);
    ProcessOutput paths = co_await runner_->run(std::move(pathRequest), {}, stop);
    if (!isValidUtf8(paths.standardOutput)) {
        co_return std::nullopt;
    }
    std::optional<std::string> devicePath;
    for (auto line : nonEmptyLines(paths.standardOutput)) {
        if (line.substr(0, 8) == "package:" && endsWith(line, "base.apk")) {
            devicePath = std::string(line.substr(8));
            break;
        }
    }
    if (!devicePath || devicePath->empty() || devicePath->front() != '/' ||
        devicePath->find(' ') != std::string::npos) {
        co_return std::nullopt;
    }

    std::vector<std::string> pullArguments{"-s", serial, "pull", *devicePath, localPackage.string()};
    ProcessRequest pullRequest(tools_.adb.string(), std::move(pullArguments), 90, iconToolOutputCap);
    co_await runner_->run(std::move(pullRequest), {}, stop);

    std::vector<std::string> badgingArguments{"dump", "badging", localPackage.string()};
    ProcessRequest badgingRequest(aapt2.string(), std::move(badgingArguments), 30, badgingCap);
    ProcessOutput badging = co_await runner_->run(std::move(badgingRequest), {}, stop);
    auto iconPath = AppIconParsing::badgingIcon(decodeUtf8Lossy(badging.standardOutput));
    // A member beginning with "-" would read as an option of unzip.
    if (!iconPath || iconPath->front() == '-') {
        co_return std::nullopt;
    }

    std::vector<std::string> extractArguments{"-p", localPackage.string(), literalZipMember(*iconPath)};
    ProcessRequest extractRequest("/usr/bin/unzip", std::move(extractArguments), 30, iconToolOutputCap);
    ProcessOutput extracted = co_await runner_->run(std::move(extractRequest), {}, stop);
    if (extracted.standardOutput.empty()) {
        co_return std::nullopt;
    }
    co_return std::move(extracted.standardOutput);
}

} // namespace obrisk
