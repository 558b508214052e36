#include "DeviceManagement/BuildAppIdentifier.h"

#include "DeviceManagement/BuildPattern.h"
#include "DeviceManagement/ProjectFiles.h"
#include "Runtime/JSONValue.h"

#include <set>
#include <system_error>

namespace obrisk {

namespace buildAppIdentifierDetail {

namespace fs = std::filesystem;

std::optional<std::string> expoIdentifier(const fs::path& folder, BuildPlatform platform) {
    auto document = readProjectJSONObject(folder / "app.json");
    if (!document) {
        return std::nullopt;
    }
    const JSONValue* expo = (*document)["expo"];
    const JSONValue& configuration = expo && expo->asObject() ? *expo : *document;
    const JSONValue* section = configuration[platform == BuildPlatform::apple ? "ios" : "android"];
    if (!section || !section->asObject()) {
        return std::nullopt;
    }
    const JSONValue* identifier =
        (*section)[platform == BuildPlatform::apple ? "bundleIdentifier" : "package"];
    if (identifier && identifier->asString()) {
        return *identifier->asString();
    }
    return std::nullopt;
}

// The one distinct identifier the pattern finds in the file (test targets' left out), if any.
std::optional<std::string> soleIdentifier(const fs::path& file, const BuildPattern& pattern, bool skipTests) {
    auto text = readProjectTextQuietly(file);
    if (!text) {
        return std::nullopt;
    }
    std::set<std::string> found;
    try {
        for (auto& match : pattern.findAll(*text)) {
            if (!(skipTests && match.group.find("Tests") != std::string::npos)) {
                found.insert(std::move(match.group));
            }
        }
    } catch (...) {
        return std::nullopt;
    }
    return found.size() == 1 ? std::optional<std::string>(*found.begin()) : std::nullopt;
}

std::optional<std::string> appleIdentifier(const fs::path& folder) {
    static const BuildPattern pattern(R"re(PRODUCT_BUNDLE_IDENTIFIER = "?([A-Za-z][\w.-]*)"?;)re");
    for (const fs::path& place : {folder, folder / "ios"}) {
        std::error_code error;
        for (fs::directory_iterator it(place, error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            const fs::path& entry = it->path();
            if (entry.extension() != ".xcodeproj" || entry.filename() == "Pods.xcodeproj") {
                continue;
            }
            if (auto identifier = soleIdentifier(entry / "project.pbxproj", pattern, true)) {
                return identifier;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> androidIdentifier(const fs::path& folder) {
    static const BuildPattern pattern(R"re(applicationId\s*=?\s*\(?\s*["']([A-Za-z][\w.]*)["'])re");
    for (const fs::path& place : {folder, folder / "android"}) {
        for (const char* script :
             {"app/build.gradle.kts", "app/build.gradle", "build.gradle.kts", "build.gradle"}) {
            if (auto identifier = soleIdentifier(place / script, pattern, false)) {
                return identifier;
            }
        }
    }
    return std::nullopt;
}

} // namespace buildAppIdentifierDetail

namespace BuildAppIdentifier {

std::optional<std::string> guess(const ScannedProject& project, BuildPlatform platform) {
    if (auto identifier = buildAppIdentifierDetail::expoIdentifier(project.folder, platform)) {
        return identifier;
    }
    return platform == BuildPlatform::apple ? buildAppIdentifierDetail::appleIdentifier(project.folder)
                                            : buildAppIdentifierDetail::androidIdentifier(project.folder);
}

} // namespace BuildAppIdentifier

} // namespace obrisk
