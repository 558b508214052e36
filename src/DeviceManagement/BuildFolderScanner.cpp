#include "DeviceManagement/BuildFolderScanner.h"

#include "DeviceManagement/BuildPattern.h"
#include "DeviceManagement/ProjectFiles.h"
#include "Runtime/JSONValue.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <string_view>

#include <dirent.h>

namespace obrisk {

namespace buildFolderScannerDetail {

namespace fs = std::filesystem;

// A manifest of a million bytes or more is not parsed.
constexpr std::size_t manifestCap = 999999;

struct Entry {
    std::string name;
    bool directory = false;
    bool link = false;
    bool known = false; // both properties could be read
};

// The folder's entries without the hidden ones, in the order the file system lists them, each with
// its kind as the listing gives it: a tree of tens of thousands of folders is walked with one
// listing of each and no lookup of every name in it.
std::optional<std::vector<Entry>> listing(const fs::path& folder) {
    DIR* opened = ::opendir(folder.c_str());
    if (opened == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closing(opened, ::closedir);
    std::vector<Entry> entries;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(opened);
        if (item == nullptr) {
            if (errno != 0) {
                return std::nullopt;
            }
            break;
        }
        if (item->d_name[0] == '.') {
            continue; // hidden, and the folder itself and its parent
        }
        const ListedKind kind = listedKind(opened, *item);
        entries.push_back(Entry{.name = item->d_name,
                                .directory = kind == ListedKind::directory,
                                .link = kind == ListedKind::link,
                                .known = kind != ListedKind::unknown});
    }
    return entries;
}

// The text after the last dot of a name, as a path's extension reads it: a name that begins with
// its only dot has none.
std::string_view extensionOf(std::string_view name) {
    if (name == "." || name == "..") {
        return {};
    }
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view{} : name.substr(dot + 1);
}

// The project a folder is, judged from the names of its entries.
std::optional<ScannedProject> recognised(const fs::path& folder, const std::vector<std::string_view>& names) {
    using Kind = ScannedProject::Kind;
    bool xcode = false;
    bool pubspec = false;
    bool manifest = false;
    bool gradle = false;
    for (std::string_view name : names) {
        const std::string_view extension = extensionOf(name);
        if ((extension == "xcodeproj" || extension == "xcworkspace") && name != "Pods.xcodeproj") {
            xcode = true;
        }
        pubspec = pubspec || name == "pubspec.yaml";
        manifest = manifest || name == "package.json";
        gradle = gradle || name == "gradlew";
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
    if (pubspec) {
        static const BuildPattern flutter(R"re((?m)^\s*flutter\s*:)re");
        auto text = readProjectTextQuietly(folder / "pubspec.yaml");
        try {
            if (text && flutter.matches(*text)) {
                return found(Kind::flutter, both);
            }
        } catch (...) { }
    }
    if (manifest) {
        if (auto kind = BuildFolderScanner::javaScriptKind(folder / "package.json")) {
            return found(*kind, both);
        }
    }
    if (xcode) {
        return found(Kind::xcode, gradle ? both : std::set<BuildPlatform>{BuildPlatform::apple});
    }
    if (gradle) {
        return found(Kind::gradle, {BuildPlatform::android});
    }
    return std::nullopt;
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
    std::vector<std::string> names;
    names.reserve(children.size());
    for (const auto& child : children) {
        names.push_back(child.filename().string());
    }
    return buildFolderScannerDetail::recognised(folder, {names.begin(), names.end()});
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
        std::vector<std::string_view> names;
        names.reserve(entries->size());
        for (const Entry& entry : *entries) {
            names.push_back(entry.name);
        }
        if (auto judged = buildFolderScannerDetail::recognised(folder, names)) {
            found.push_back(std::move(*judged));
            continue;
        }
        if (depth >= maxDepth) {
            continue;
        }
        std::sort(entries->begin(), entries->end(),
                  [](const Entry& a, const Entry& b) { return canonicalLess(a.name, b.name); });
        for (const Entry& entry : *entries) {
            if (!entry.known || !entry.directory || entry.link || skipped().contains(entry.name) ||
                bundles().contains(buildFolderScannerDetail::extensionOf(entry.name))) {
                continue;
            }
            queue.emplace_back(folder / entry.name, depth + 1);
        }
    }
    return found;
}

} // namespace BuildFolderScanner

} // namespace obrisk
