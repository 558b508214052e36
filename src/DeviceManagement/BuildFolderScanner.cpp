#include "DeviceManagement/BuildFolderScanner.h"

#include "DeviceManagement/BuildPattern.h"
#include "DeviceManagement/ProjectFiles.h"
#include "Runtime/JSONValue.h"

#include <algorithm>
#include <deque>
#include <system_error>

namespace obrisk {

namespace buildFolderScannerDetail {

namespace fs = std::filesystem;

// A manifest of a million bytes or more is not parsed.
constexpr std::size_t manifestCap = 999999;

struct Entry {
    fs::path path;
    bool directory = false;
    bool link = false;
    bool known = false; // both properties could be read
};

std::optional<std::vector<Entry>> listing(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            return std::nullopt;
        }
        Entry entry{it->path()};
        if (entry.path.filename().native().starts_with(".")) {
            continue;
        }
        std::error_code typeError;
        const fs::file_status status = it->symlink_status(typeError);
        if (!typeError) {
            entry.known = true;
            entry.link = fs::is_symlink(status);
            entry.directory = fs::is_directory(status);
        }
        entries.push_back(std::move(entry));
    }
    if (error) {
        return std::nullopt;
    }
    return entries;
}

std::string extensionOf(const fs::path& path) {
    std::string extension = path.extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

} // namespace buildFolderScannerDetail

namespace BuildFolderScanner {

const std::set<std::string, std::less<>>& skipped() {
    static const std::set<std::string, std::less<>> names{
        "node_modules", "Pods", ".git", ".build", "build", "Carthage", ".gradle", "DerivedData"};
    return names;
}

const std::set<std::string, std::less<>>& bundles() {
    static const std::set<std::string, std::less<>> names{"xcodeproj", "xcworkspace", "app",
                                                          "xcassets",  "framework",   "xcframework",
                                                          "bundle",    "lproj",       "playground"};
    return names;
}

std::optional<ScannedProject::Kind> javaScriptKind(const std::filesystem::path& manifest) {
    auto document = readProjectJSONObject(manifest, buildFolderScannerDetail::manifestCap);
    if (document && manifestDepends(*document, "expo")) {
        return ScannedProject::Kind::expo;
    }
    if (document && manifestDepends(*document, "react-native")) {
        return ScannedProject::Kind::reactNative;
    }
    return std::nullopt;
}

std::optional<ScannedProject> project(const std::filesystem::path& folder,
                                      const std::vector<std::filesystem::path>& children) {
    using Kind = ScannedProject::Kind;
    std::set<std::string, std::less<>> names;
    bool xcode = false;
    for (const auto& child : children) {
        names.insert(child.filename().string());
        const std::string extension = buildFolderScannerDetail::extensionOf(child);
        if ((extension == "xcodeproj" || extension == "xcworkspace") &&
            child.filename() != "Pods.xcodeproj") {
            xcode = true;
        }
    }
    std::string name = folder.filename().string();
    std::string lowered = name;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered == "ios" || lowered == "android") {
        name = folder.parent_path().filename().string();
    }
    const std::set<BuildPlatform> both{BuildPlatform::apple, BuildPlatform::android};
    auto found = [&](Kind kind, std::set<BuildPlatform> platforms) {
        return ScannedProject{folder, name, kind, std::move(platforms)};
    };
    if (names.contains("pubspec.yaml")) {
        static const BuildPattern flutter(R"re((?m)^\s*flutter\s*:)re");
        auto text = readProjectTextQuietly(folder / "pubspec.yaml");
        try {
            if (text && flutter.matches(*text)) {
                return found(Kind::flutter, both);
            }
        } catch (...) { }
    }
    if (names.contains("package.json")) {
        if (auto kind = javaScriptKind(folder / "package.json")) {
            return found(*kind, both);
        }
    }
    const bool gradle = names.contains("gradlew");
    if (xcode) {
        return found(Kind::xcode, gradle ? both : std::set<BuildPlatform>{BuildPlatform::apple});
    }
    if (gradle) {
        return found(Kind::gradle, {BuildPlatform::android});
    }
    return std::nullopt;
}

std::vector<ScannedProject> scan(const std::filesystem::path& root, int maxDepth, int limit) {
    namespace fs = std::filesystem;
    using buildFolderScannerDetail::Entry;
    std::vector<ScannedProject> found;
    std::deque<std::pair<fs::path, int>> queue{{root.lexically_normal(), 0}};
    while (!queue.empty() && static_cast<int>(found.size()) < limit) {
        auto [folder, depth] = std::move(queue.front());
        queue.pop_front();
        if (folder.has_filename() == false && folder != folder.root_path()) {
            folder = folder.parent_path(); // "/src/" names the folder "/src"
        }
        auto entries = buildFolderScannerDetail::listing(folder);
        if (!entries) {
            continue;
        }
        std::vector<fs::path> children;
        children.reserve(entries->size());
        for (const Entry& entry : *entries) {
            children.push_back(entry.path);
        }
        if (auto recognised = project(folder, children)) {
            found.push_back(std::move(*recognised));
            continue;
        }
        if (depth >= maxDepth) {
            continue;
        }
        std::sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) {
            return canonicalLess(a.path.filename().native(), b.path.filename().native());
        });
        for (const Entry& entry : *entries) {
            if (!entry.known || !entry.directory || entry.link ||
                skipped().contains(entry.path.filename().native()) ||
                bundles().contains(buildFolderScannerDetail::extensionOf(entry.path))) {
                continue;
            }
            queue.emplace_back(entry.path, depth + 1);
        }
    }
    return found;
}

} // namespace BuildFolderScanner

} // namespace obrisk
