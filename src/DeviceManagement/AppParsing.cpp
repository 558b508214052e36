#include "DeviceManagement/AppParsing.h"

#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/StrictJSON.h"
#include "DeviceManagement/TextRules.h"
#include "Platform/PropertyList.h"
#include "Runtime/Text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace obrisk {

namespace {

const char* const invalidOutput = "Invalid app command output";

// Any failure inside a parser becomes the one listing error.
struct BadListing { };

[[noreturn]] void bad() {
    throw BadListing{};
}

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}') {
            return std::nullopt;
        }
        if (c == '%') {
            if (i + 2 >= text.size() || text::hexDigitValue(text[i + 1]) < 0 ||
                text::hexDigitValue(text[i + 2]) < 0) {
                return std::nullopt;
            }
            out.push_back(
                static_cast<char>(text::hexDigitValue(text[i + 1]) * 16 + text::hexDigitValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

template <class Parse>
auto listing(Parse&& parse) {
    try {
        return parse();
    } catch (const BadListing&) {
    } catch (const strict::ShapeError&) {
    } catch (const DeviceManagementError&) { }
    throw DeviceManagementError::malformedOutput(invalidOutput);
}

void sortById(std::vector<InstalledApp>& apps) {
    std::sort(apps.begin(), apps.end(),
              [](const InstalledApp& a, const InstalledApp& b) { return a.id < b.id; });
}

} // namespace

std::string checkedAppIdentifier(std::string_view identifier) {
    auto refuse = [] { return DeviceManagementError::invalidInput("Invalid app identifier"); };
    if (identifier.empty() || identifier.size() > 512 || !isAsciiAlnum(identifier.front())) {
        throw refuse();
    }
    for (char c : identifier) {
        if (!isAsciiAlnum(c) && c != '.' && c != '_' && c != '-') {
            throw refuse();
        }
    }
    return std::string(identifier);
}

std::string standardizePath(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            kept.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (auto part : kept) {
        out += "/";
        out += part;
    }
    return out.empty() ? "/" : out;
}

std::string FileURL::standardizedPath() const {
    return standardizePath(path);
}

std::string FileURL::pathExtension() const {
    std::string last = standardizePath(path);
    auto slash = last.rfind('/');
    std::string name = last.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return "";
    }
    return name.substr(dot + 1);
}

std::optional<FileURL> parseFileURL(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string scheme(text.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (scheme != "file") {
        return std::nullopt;
    }
    // A query or a fragment is part of a well-formed URL; the path ends where they begin.
    std::string_view rest = text.substr(colon + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    FileURL url;
    if (std::string_view(rest).starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        auto host = percentDecoded(rest.substr(0, slash));
        if (!host) {
            return std::nullopt;
        }
        url.host = *host;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    auto path = percentDecoded(rest);
    if (!path) {
        return std::nullopt;
    }
    url.path = *path;
    return url;
}

std::optional<std::string> localPath(std::string_view text) {
    if (std::string_view(text).starts_with("/")) {
        return std::string(text);
    }
    auto url = parseFileURL(text);
    if (!url || (url->host && !url->host->empty() && *url->host != "localhost")) {
        return std::nullopt;
    }
    return url->path;
}

namespace AppParsing {

std::vector<InstalledApp> simulator(std::string_view output) {
    return listing([&] {
        auto list = parsePropertyList(output);
        if (!list || !list->isDictionary()) {
            bad();
        }
        std::vector<InstalledApp> apps;
        for (const auto& [key, properties] : list->entries()) {
            if (!properties.isDictionary()) {
                bad();
            }
            const PropertyList* identifier = properties.find("CFBundleIdentifier");
            if (!identifier || !identifier->isString() || identifier->text() != key) {
                bad();
            }
            const PropertyList* type = properties.find("ApplicationType");
            if (!type || !type->isString() || (type->text() != "System" && type->text() != "User")) {
                bad();
            }
            checkedAppIdentifier(key);
            std::string name = key;
            if (const auto* display = properties.find("CFBundleDisplayName");
                display && display->isString()) {
                name = display->text();
            } else if (const auto* bundleName = properties.find("CFBundleName");
                       bundleName && bundleName->isString()) {
                name = bundleName->text();
            }
            if (name.empty()) {
                bad();
            }
            const PropertyList* version = properties.find("CFBundleShortVersionString");
            if (!version) {
                version = properties.find("CFBundleVersion");
            }
            if (version && !version->isString()) {
                bad();
            }
            std::optional<std::string> bundlePath;
            if (const auto* path = properties.find("Path");
                path && path->isString() && std::string_view(path->text()).starts_with("/")) {
                bundlePath = path->text();
            }
            apps.push_back(InstalledApp{key, name, version ? std::optional(version->text()) : std::nullopt,
                                        type->text() == "System", bundlePath});
        }
        sortById(apps);
        return apps;
    });
}

std::vector<DeviceApp> deviceApps(std::string_view output) {
    return listing([&] {
        auto document = strict::parse(output);
        const auto& result = strict::requiredObject(document, "result");
        std::vector<DeviceApp> apps;
        std::set<std::string> seen;
        for (const auto& entry : strict::requiredArray(result, "apps")) {
            DeviceApp app{strict::requiredString(entry, "bundleIdentifier"),
                          strict::requiredString(entry, "name"), strict::optionalString(entry, "version"),
                          strict::requiredString(entry, "url"), strict::optionalBool(entry, "isSystemApp")};
            checkedAppIdentifier(app.bundleIdentifier);
            if (app.name.empty() || !seen.insert(app.bundleIdentifier).second) {
                bad();
            }
            auto url = parseFileURL(app.url);
            if (!url || url->pathExtension() != "app") {
                bad();
            }
            if (url->host && !url->host->empty() && *url->host != "localhost") {
                bad();
            }
            apps.push_back(std::move(app));
        }
        return apps;
    });
}

std::vector<InstalledApp> iPhone(std::string_view output) {
    std::vector<InstalledApp> apps;
    for (auto& app : deviceApps(output)) {
        bool isSystem;
        if (app.isSystemApp) {
            isSystem = *app.isSystemApp;
        } else {
            std::string path = parseFileURL(app.url)->path;
            isSystem = std::string_view(path).starts_with("/Applications/") ||
                       std::string_view(path).starts_with("/System/");
        }
        apps.push_back(InstalledApp{app.bundleIdentifier, app.name, app.version, isSystem, std::nullopt});
    }
    sortById(apps);
    return apps;
}

std::vector<InstalledApp> android(std::string_view output, bool isSystem) {
    return listing([&] {
        if (!isValidUtf8(output)) {
            bad();
        }
        std::vector<InstalledApp> apps;
        std::set<std::string> seen;
        for (auto line : nonEmptyLines(output)) {
            auto fields = spaceFields(line);
            if (fields.size() != 2 || !std::string_view(fields[0]).starts_with("package:") ||
                !std::string_view(fields[1]).starts_with("versionCode:")) {
                bad();
            }
            std::string id = checkedAppIdentifier(fields[0].substr(8));
            std::string_view code = fields[1].substr(12);
            if (code.empty() ||
                !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                bad();
            }
            if (!seen.insert(id).second) {
                bad();
            }
            apps.push_back(InstalledApp{id, id, std::string(code), isSystem, std::nullopt});
        }
        return apps;
    });
}

std::vector<std::int32_t> processIDs(std::string_view output, std::string_view appURL) {
    return listing([&] {
        auto app = parseFileURL(appURL);
        if (!app) {
            bad();
        }
        std::string prefix = app->standardizedPath();
        if (prefix != "/") {
            prefix += "/";
        }
        auto document = strict::parse(output);
        const auto& result = strict::requiredObject(document, "result");
        std::vector<std::int32_t> identifiers;
        for (const auto& process : strict::requiredArray(result, "runningProcesses")) {
            std::string executable = strict::requiredString(process, "executable");
            const auto& identifier = strict::required(process, "processIdentifier");
            // A whole number written as such; one past int64 reads as a floating value and fails.
            if (identifier.kind() != JSONValue::Kind::integer) {
                bad();
            }
            auto value = *identifier.asInt();
            if (value < 1 || value > 2147483647) {
                bad();
            }
            auto path = localPath(executable);
            if (!path) {
                bad();
            }
            if (std::string_view(standardizePath(*path)).starts_with(prefix)) {
                identifiers.push_back(static_cast<std::int32_t>(value));
            }
        }
        return identifiers;
    });
}

void validateIPAEntries(std::string_view names, std::string_view details) {
    if (!isValidUtf8(names) || !isValidUtf8(details)) {
        throw DeviceManagementError::malformedOutput(invalidOutput);
    }
    auto nameLines = nonEmptyLines(names);
    if (nameLines.empty()) {
        throw DeviceManagementError::malformedOutput(invalidOutput);
    }
    auto unsafe = [] { return DeviceManagementError::unsafePath("Unsafe IPA archive entry"); };
    for (auto name : nameLines) {
        if (std::string_view(name).starts_with("/") || name.find('\\') != std::string_view::npos) {
            throw unsafe();
        }
        auto scalars = utf8Scalars(name);
        for (char32_t scalar : *scalars) {
            auto type = u_charType(static_cast<UChar32>(scalar));
            if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) {
                throw unsafe();
            }
        }
        std::vector<std::string_view> components;
        std::size_t start = 0;
        for (;;) {
            std::size_t end = name.find('/', start);
            components.push_back(
                name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
        for (std::size_t i = 0; i < components.size(); ++i) {
            if (components[i] == "." || components[i] == "..") {
                throw unsafe();
            }
            if (components[i].empty() && i + 1 < components.size()) {
                throw unsafe();
            }
        }
    }
    std::size_t modes = 0;
    auto refusedKinds = [] {
        return DeviceManagementError::unsafePath("IPA archive links or unsupported entries");
    };
    for (auto line : nonEmptyLines(details)) {
        auto fields = spaceFields(line);
        if (fields.empty()) {
            continue;
        }
        auto mode = utf8Scalars(fields[0]);
        if (mode->size() != 10) {
            continue;
        }
        ++modes;
        if (fields[0][0] != '-' && fields[0][0] != 'd') {
            throw refusedKinds();
        }
    }
    if (modes != nameLines.size()) {
        throw refusedKinds();
    }
}

} // namespace AppParsing

} // namespace obrisk
