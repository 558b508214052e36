/*
 * Turns the leftovers of a finished build into the app to install. The Xcode path parses the build
 * settings into targets, picks the one application among them, then checks the built bundle's
 * Info.plist against those settings. The Gradle path walks the module's output folder, decodes
 * each metadata file it meets and resolves the APK named by the single debug one. When an APK's
 * application identifier has to come from the file itself, a separate coroutine runs an SDK tool
 * on it. No state is kept between calls, and anything ambiguous ends in an error rather than a
 * guess.
 */
#include "DeviceManagement/AppParsing.h"
#include "DeviceManagement/BuildPattern.h"
#include "DeviceManagement/BuildService.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/GradleScripts.h"
#include "DeviceManagement/ProjectFiles.h"
#include "DeviceManagement/StrictJSON.h"
#include "DeviceManagement/TextRules.h"
#include "Platform/PropertyList.h"

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>

#include <dirent.h>
#include <unistd.h>

namespace obrisk {

namespace buildArtifactsDetail {

namespace fs = std::filesystem;

struct XcodeTarget {
    std::string target;
    std::map<std::string, std::string> settings;

    // The pointer leads into the map, so it is good only while this target lives; null means the
    // setting is absent, which differs from an empty value.
    const std::string* setting(const char* key) const {
        auto found = settings.find(key);
        return found == settings.end() ? nullptr : &found->second;
    }
};

// All or nothing: one element without a target name, or with a setting that is not a string,
// rejects the whole output, and the ShapeError becomes a single malformedOutput for the caller.
std::vector<XcodeTarget> xcodeTargets(std::string_view output) {
    try {
        const JSONValue document = strict::parse(output);
        const JSONArray* list = document.asArray();
        if (!list) {
            throw strict::ShapeError{"not an array"};
        }
        std::vector<XcodeTarget> targets;
        for (const JSONValue& element : *list) {
            XcodeTarget target{strict::requiredString(element, "target"), {}};
            for (const auto& [key, value] : *strict::requiredObject(element, "buildSettings").asObject()) {
                if (!value.asString()) {
                    throw strict::ShapeError{"a setting is not a string"};
                }
                target.settings.emplace(key, *value.asString());
            }
            targets.push_back(std::move(target));
        }
        return targets;
    } catch (const strict::ShapeError&) {
        throw DeviceManagementError::malformedOutput("xcodebuild build settings");
    }
}

// A target named like the scheme wins; failing that, a sole application is taken whatever its
// name. With targets Shop and Clip both making .app products, scheme "Shop" picks Shop, while
// scheme "Release" matches no name, finds two applications and throws. The result refers into
// `targets`, which must outlive it.
const XcodeTarget& chosenTarget(const std::vector<XcodeTarget>& targets, std::string_view scheme) {
    std::vector<const XcodeTarget*> apps;
    std::vector<const XcodeTarget*> named;
    for (const XcodeTarget& target : targets) {
        const std::string* product = target.setting("FULL_PRODUCT_NAME");
        // Frameworks, test bundles and targets without a product name drop out here, so they never
        // make the choice ambiguous.
        if (product && product->ends_with(".app")) {
            apps.push_back(&target);
            if (target.target == scheme) {
                named.push_back(&target);
            }
        }
    }
    if (named.size() == 1) {
        return *named.front();
    }
    if (apps.size() == 1) {
        return *apps.front();
    }
    throw DeviceManagementError::malformedOutput("Build settings must identify one application product");
}

struct Metadata {
    std::optional<std::string> artifactType;
    std::optional<std::string> applicationId;
    std::string variantName;
    struct Element {
        std::string outputFile;
        // Only the number of filters is kept, since a single one is enough to mark the output as a
        // split.
        std::size_t filters = 0;
    };
    std::vector<Element> elements;
};

// Filter entries must have both strings to be well formed, but their values are discarded. A
// missing artifactType or applicationId stays empty for the caller to judge; a missing variantName
// or elements list throws ShapeError.
Metadata decodeMetadata(std::string_view text) {
    const JSONValue document = strict::parse(text);
    Metadata metadata;
    if (const JSONValue* type = strict::optionalObject(document, "artifactType")) {
        metadata.artifactType = strict::requiredString(*type, "type");
    }
    metadata.applicationId = strict::optionalString(document, "applicationId");
    metadata.variantName = strict::requiredString(document, "variantName");
    for (const JSONValue& element : strict::requiredArray(document, "elements")) {
        Metadata::Element decoded{strict::requiredString(element, "outputFile"), 0};
        for (const JSONValue& filter : strict::requiredArray(element, "filters")) {
            strict::requiredString(filter, "filterType");
            strict::requiredString(filter, "value");
            ++decoded.filters;
        }
        metadata.elements.push_back(std::move(decoded));
    }
    return metadata;
}

std::string lowered(std::string text) {
    // The parameter is unsigned because tolower is undefined for negative values, which plain char
    // can give for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The APK a debug metadata file names, when it is a regular .apk file inside the metadata's own
// folder once every link is resolved.
fs::path safeAPK(const fs::path& metadataFile, const std::string& outputFile) {
    auto unsafe = [] {
        return DeviceManagementError::malformedOutput(
            "Android metadata references an unavailable or unsafe APK");
    };
    std::error_code error;
    const fs::path folder = fs::canonical(metadataFile.parent_path(), error);
    if (error) {
        throw unsafe();
    }
    // Joining an absolute outputFile replaces the folder altogether, and ".." parts are resolved
    // by canonical, so the prefix test below has to decide on the final path. canonical also fails
    // when the file does not exist.
    const fs::path apk = fs::canonical(folder / outputFile, error);
    // The added slash keeps sibling folders out: for folder /out/debug, the path /out/debug2/a.apk
    // shares the bare prefix but not "/out/debug/".
    if (error || !apk.native().starts_with(folder.native() + "/") || apk.extension() != ".apk" ||
        !fs::is_regular_file(apk, error) || error) {
        throw unsafe();
    }
    return apk;
}

} // namespace buildArtifactsDetail

BuildArtifact BuildService::xcodeArtifact(std::string_view settings, std::string_view scheme,
                                          const ManagedPlatform& platform) const {
    using namespace buildArtifactsDetail;
    const auto targets = xcodeTargets(settings);
    // This is a reference into `targets`, and the setting pointers below lead into it too, so the
    // vector has to stay alive and unchanged until the return.
    const XcodeTarget& target = chosenTarget(targets, scheme);
    const std::string* folder = target.setting("TARGET_BUILD_DIR");
    const std::string* product = target.setting("FULL_PRODUCT_NAME");
    const std::string* platformName = target.setting("PLATFORM_NAME");
    // The product name may not contain a slash, so the bundle always sits directly inside the
    // absolute build folder.
    if (!folder || !folder->starts_with("/") || !product || product->find('/') != std::string::npos ||
        !platformName) {
        throw DeviceManagementError::malformedOutput("Build settings must identify one application product");
    }
    // Android must be turned away before the next choice, which treats every kind other than the
    // simulator as a device.
    if (platform.kind() == ManagedPlatform::Kind::android) {
        throw DeviceManagementError::unsupported("Xcode artifact cannot target Android");
    }
    const char* expected =
        platform.kind() == ManagedPlatform::Kind::iOSSimulator ? "iphonesimulator" : "iphoneos";
    if (*platformName != expected) {
        throw DeviceManagementError::malformedOutput("Application platform differs from target");
    }
    const fs::path bundle = fs::path(*folder) / *product;
    std::optional<PropertyList> info;
    // A missing file, a failed read and a failed parse that throws a standard exception all leave
    // `info` empty and end in the same error below.
    try {
        if (auto bytes = readProjectFile(bundle / "Info.plist")) {
            info = parsePropertyList(*bytes);
        }
    } catch (const std::exception&) { }
    if (!info) {
        throw DeviceManagementError::malformedOutput("Built application Info.plist is unavailable");
    }
    if (!info->isDictionary()) {
        throw DeviceManagementError::malformedOutput("Application Info.plist");
    }
    const PropertyList* identifier = info->find("CFBundleIdentifier");
    if (!identifier || !identifier->isString()) {
        throw DeviceManagementError::malformedOutput("Application bundle identifier is missing");
    }
    checkedAppIdentifier(identifier->text());
    const std::string* declared = target.setting("PRODUCT_BUNDLE_IDENTIFIER");
    // The built bundle's identifier is the one returned. The settings only have to agree with it
    // when they declare one; without a declaration the check is passed over.
    if (declared && *declared != identifier->text()) {
        throw DeviceManagementError::malformedOutput(
            "Built application identifier differs from build settings");
    }
    return BuildArtifact{bundle, identifier->text(), platform};
}

// Walks depth first over a stack of open listings and collects every debug output before judging
// the count, so the result does not depend on listing order. A module with freeDebug and paidDebug
// outputs yields two and fails, while debug beside release yields one.
BuildService::AndroidOutput BuildService::androidOutput(const BuildProject& project,
                                                        std::string_view module) const {
    using namespace buildArtifactsDetail;
    const fs::path search = gradleModuleFolder(project.url, module) / "build" / "outputs" / "apk";
    // Folders are walked one listing at a time, so that one that cannot be opened, or whose listing
    // breaks off, is passed over while the walk goes on with the rest of the tree. The listings are
    // read as the kernel gives them, with each entry's type, and a path is made only for a folder
    // to go into and for a metadata file: an output folder can hold thousands of other files.
    struct Listing {
        // Popping a listing or leaving by an exception closes its folder; a null handle from a
        // failed opendir is never passed to closedir.
        std::unique_ptr<DIR, int (*)(DIR*)> handle;
        fs::path folder;
    };
    auto opened = [](const fs::path& folder) {
        return Listing{{::opendir(folder.c_str()), &::closedir}, folder};
    };
    std::vector<Listing> open;
    open.push_back(opened(search));
    if (!open.back().handle) {
        throw DeviceManagementError::malformedOutput("Android APK output metadata is missing");
    }
    std::vector<AndroidOutput> found;
    std::size_t examined = 0;
    while (!open.empty()) {
        // readdir gives null both at the end and on an error, so either one finishes this folder
        // and resumes its parent where it stopped. The entry's name lives in the stream's buffer
        // and is valid only until the next read of that stream.
        const dirent* item = ::readdir(open.back().handle.get());
        if (!item) {
            open.pop_back();
            continue;
        }
        const std::string_view name = item->d_name;
        // Skipping dot names also skips "." and "..", which would otherwise make the walk descend
        // into itself without end.
        if (name.starts_with(".")) {
            continue;
        }
        // The count runs over the whole tree, not per folder, and leaves out dot names: entry
        // 10000 is still examined, entry 10001 throws.
        if (++examined > apkWalkLimit) {
            throw DeviceManagementError::outputLimit();
        }
        if (listedKind(open.back().handle.get(), *item) == ListedKind::directory) {
            Listing inside = opened(open.back().folder / name);
            if (inside.handle) {
                open.push_back(std::move(inside));
            }
            continue;
        }
        if (name != "output-metadata.json") {
            continue;
        }
        const fs::path path = open.back().folder / name;
        Metadata metadata;
        // Decoding comes before the variant is known, so an unreadable or malformed metadata file
        // ends the search even if it belongs to a release build.
        try {
            auto text = readProjectFile(path);
            if (!text) {
                throw strict::ShapeError{"gone"};
            }
            metadata = decodeMetadata(*text);
        } catch (const strict::ShapeError&) {
            throw DeviceManagementError::malformedOutput("Android APK output metadata");
        } catch (const std::system_error&) {
            throw DeviceManagementError::malformedOutput("Android APK output metadata");
        } catch (const DeviceManagementError&) {
            throw DeviceManagementError::malformedOutput("Android APK output metadata");
        }
        // Flavored variants put the build type last, so "debug" and "freeDebug" both pass once
        // lowered, while "release" is skipped.
        if (!lowered(metadata.variantName).ends_with("debug")) {
            continue;
        }
        // An absent artifactType compares unequal to "APK" and is refused as well. One element
        // without filters means a single APK that installs alone.
        if (metadata.artifactType != "APK" || metadata.elements.size() != 1 ||
            metadata.elements[0].filters != 0) {
            throw DeviceManagementError::unsupported(
                "Split APK outputs require an explicit installation set");
        }
        found.push_back(
            AndroidOutput{safeAPK(path, metadata.elements[0].outputFile), metadata.applicationId});
    }
    // Zero is refused like two or more, and the message carries the count.
    if (found.size() != 1) {
        throw DeviceManagementError::malformedOutput("Expected one debug APK; found " +
                                                     std::to_string(found.size()) + " outputs");
    }
    return std::move(found.front());
}

// The newest version folder with a usable tool wins, and aapt2 is preferred only within one
// version: if 35.0.0 holds just aapt and 34.0.0 holds aapt2, the aapt of 35.0.0 runs.
boost::asio::awaitable<std::string> BuildService::androidPackageID(std::filesystem::path apk,
                                                                   std::stop_token stop) const {
    namespace fs = std::filesystem;
    // Two steps up from adb is the SDK root: /sdk/platform-tools/adb leads to /sdk/build-tools.
    const fs::path toolsFolder = tools_.adb.parent_path().parent_path() / "build-tools";
    std::vector<fs::path> versions;
    std::error_code error;
    // The error code keeps a missing or unreadable folder from throwing; the loop just stops, and
    // with no versions the call ends in the unsupported error below.
    for (fs::directory_iterator it(toolsFolder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        versions.push_back(it->path());
    }
    std::stable_sort(versions.begin(), versions.end(), [](const fs::path& a, const fs::path& b) {
        return newerVersionName(a.filename().native(), b.filename().native());
    });
    std::optional<fs::path> tool;
    for (const fs::path& version : versions) {
        for (const char* name : {"aapt2", "aapt"}) {
            const fs::path candidate = version / name;
            if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
                tool = candidate;
                break;
            }
        }
        if (tool) {
            break;
        }
    }
    if (!tool) {
        throw DeviceManagementError::unsupported(
            "Android metadata omitted applicationId and no SDK aapt tool is available");
    }
    ProcessOutput output = co_await runner_->run(
        ProcessRequest(tool->string(), {"dump", "badging", apk.string()}, 60, 4194304), {}, stop);
    // Compiled once and shared by later calls. The (?m) flag lets ^ match at any line start, so a
    // line such as package: name='com.example.shop' gives com.example.shop.
    static const BuildPattern package(R"re((?m)^package: name='([^']+)')re");
    auto matches = package.findAll(decodeUtf8Lossy(output.standardOutput));
    if (matches.empty()) {
        throw DeviceManagementError::malformedOutput("aapt package identifier");
    }
    co_return matches.front().group;
}

} // namespace obrisk
