/*
 * Answers a command line in the manner of xcodebuild, without compiling anything. Arguments become
 * an Invocation, the named project or workspace is read from disk into Project values, and a Plan
 * joins the requested scheme with its target, settings and output folder. Building and showing
 * settings both start from that Plan, so the path reported is the path written; listing needs just
 * the projects. Errors found on the way are thrown as Failure and turned into a message and an
 * exit status at the single entry point. Nothing is kept between calls except what a build leaves
 * on disk.
 */
#include "TestbedXcodeBuild.h"

#include "Platform/PropertyList.h"
#include "Platform/Simulator/TestbedDeviceSet.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

namespace obrisk::testbed {

namespace testbedXcodeBuildDetail {

namespace fs = std::filesystem;

// Exit statuses as the tool gives them.
constexpr int exitUsage = 64;
// Also the status for any standard exception that escapes, such as a filesystem error while the
// app is written.
constexpr int exitBuildFailed = 65;
// Given when a build names no device id, or names a simulator the device set does not have.
constexpr int exitNoDestination = 70;

// Not derived from std::exception, so the entry point needs a handler of its own for it, and that
// handler keeps the status chosen where the error was found.
struct Failure {
    int status;
    std::string message;
};

// Adds the tool's error prefix, so callers pass just the rest of the sentence. Being noreturn, it
// can end a function that returns a value, as projectsOf and plan do.
[[noreturn]] void fail(int status, std::string message) {
    throw Failure{status, "xcodebuild: error: " + std::move(message)};
}

// Text of nothing but whitespace gives an empty string; the early return matters because the
// length below is computed from two valid positions. For " ab\n" these are 1 and 2, so the length
// is 2 - 1 + 1 = 2.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Removes one surrounding pair of quotes and leaves escapes inside as they are. The size check
// keeps a lone quote character from being counted as both ends.
std::string unquoted(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// The value of `name="..."` (spaces allowed around "=") in an XML text, from `from` on.
std::optional<std::string> attribute(std::string_view xml, std::string_view name, std::size_t from = 0) {
    // An occurrence of the name counts only when "=" follows it, after optional spaces; otherwise
    // the search goes on from the next character. This skips places where the name appears as
    // plain text or as the start of a longer name.
    for (std::size_t at = xml.find(name, from); at != std::string_view::npos; at = xml.find(name, at + 1)) {
        std::size_t cursor = at + name.size();
        while (cursor < xml.size() && xml[cursor] == ' ') {
            ++cursor;
        }
        if (cursor >= xml.size() || xml[cursor] != '=') {
            continue;
        }
        const std::size_t open = xml.find('"', cursor);
        // Without an opening quote the second search is skipped and npos carried over, so one test
        // below covers both a missing opening and a missing closing quote.
        const std::size_t close = open == std::string_view::npos ? open : xml.find('"', open + 1);
        if (close != std::string_view::npos) {
            return std::string(xml.substr(open + 1, close - open - 1));
        }
    }
    return std::nullopt;
}

using Settings = std::map<std::string, std::string>;

// What the build needs from one .xcodeproj. Settings blocks are kept in a flat list without a link
// to their target or configuration; targetSettings finds the link again through PRODUCT_NAME.
struct Project {
    fs::path bundle; // the .xcodeproj
    std::map<std::string, std::string> schemes; // scheme -> target it builds
    std::vector<Settings> configurations; // every buildSettings block, in file order

    std::string name() const { return bundle.stem().string(); }

    // The first match wins, whatever configuration was asked for: -configuration changes the
    // products folder and the reported CONFIGURATION, not the settings chosen here. PRODUCT_NAME
    // is compared as written, with no expansion of variables, and blocks without one are passed
    // over.
    std::optional<Settings> targetSettings(const std::string& target) const {
        for (const Settings& settings : configurations) {
            if (auto it = settings.find("PRODUCT_NAME"); it != settings.end() && it->second == target) {
                return settings;
            }
        }
        return std::nullopt;
    }
};

// The "KEY = VALUE;" assignments of each "buildSettings = { ... };" block.
std::vector<Settings> buildSettingsBlocks(const std::string& text) {
    std::vector<Settings> blocks;
    static constexpr std::string_view opener = "buildSettings = {";
    for (std::size_t at = text.find(opener); at != std::string::npos; at = text.find(opener, at + 1)) {
        // A block that is never closed is read to the end of the text.
        const std::size_t end = text.find("};", at);
        // A view into the caller's text, which outlives it; the keys and values stored below are
        // copies.
        std::string_view body(text.data() + at + opener.size(),
                              (end == std::string::npos ? text.size() : end) - at - opener.size());
        Settings settings;
        for (std::size_t start = 0; start < body.size();) {
            // Each pass takes the text up to the next semicolon, and a last piece without one is
            // dropped. A repeated key keeps its last value.
            std::size_t semicolon = body.find(';', start);
            if (semicolon == std::string_view::npos) {
                break;
            }
            std::string_view assignment = body.substr(start, semicolon - start);
            // Splitting at the first "=" leaves later ones in the value: `FLAGS = "-a=b";` becomes
            // key FLAGS with value -a=b. Trimming has to come before unquoting, since the quotes
            // must be the outermost characters to be removed.
            if (auto equals = assignment.find('='); equals != std::string_view::npos) {
                settings[trimmed(assignment.substr(0, equals))] =
                    unquoted(trimmed(assignment.substr(equals + 1)));
            }
            start = semicolon + 1;
        }
        blocks.push_back(std::move(settings));
    }
    return blocks;
}

// Fails with the usage status unless the bundle is a folder holding a readable project.pbxproj. A
// missing scheme folder is no error: the project simply ends up with no schemes.
Project readProject(const fs::path& bundle) {
    std::error_code error;
    auto text = readWholeFile(bundle / "project.pbxproj");
    if (!fs::is_directory(bundle, error) || !text) {
        fail(exitUsage, "'" + bundle.string() + "' does not exist.");
    }
    Project project{bundle, {}, buildSettingsBlocks(*text)};
    // The error_code forms keep an absent or unreadable folder from throwing; the loop stops and
    // the schemes found so far are kept.
    for (fs::directory_iterator it(bundle / "xcshareddata" / "xcschemes", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        if (it->path().extension() != ".xcscheme") {
            continue;
        }
        const std::string scheme = it->path().stem().string();
        auto xml = readWholeFile(it->path());
        // The first BlueprintName in the file decides the target. A scheme file that cannot be
        // read or lacks that attribute is taken to build a target of its own name.
        project.schemes[scheme] = xml ? attribute(*xml, "BlueprintName").value_or(scheme) : scheme;
    }
    return project;
}

// The projects a workspace refers to ("group:" and "container:" locations are beside it).
std::vector<Project> readWorkspace(const fs::path& workspace) {
    auto xml = readWholeFile(workspace / "contents.xcworkspacedata");
    if (!xml) {
        fail(exitUsage, "'" + workspace.string() + "' does not exist.");
    }
    std::vector<Project> projects;
    for (std::size_t at = xml->find("<FileRef"); at != std::string::npos;
         at = xml->find("<FileRef", at + 1)) {
        auto location = attribute(*xml, "location", at);
        if (!location) {
            continue;
        }
        // The kind before the colon is dropped and the rest is resolved against the folder holding
        // the workspace: "group:App/Shop.xcodeproj" in /src/Shop.xcworkspace gives
        // /src/App/Shop.xcodeproj. An absolute location is used as it stands.
        const std::size_t colon = location->find(':');
        const fs::path relative = colon == std::string::npos ? *location : location->substr(colon + 1);
        const fs::path path = relative.is_absolute() ? relative : workspace.parent_path() / relative;
        // References to other kinds of file are skipped. A referenced project that cannot be read
        // fails the whole workspace, because readProject throws.
        if (path.extension() == ".xcodeproj") {
            projects.push_back(readProject(path));
        }
    }
    return projects;
}

// The command line after parsing. Paths are made absolute at that point, so later steps, including
// the hash in the derived data folder's name, do not depend on how the working directory relates
// to them.
struct Invocation {
    std::optional<fs::path> workspace;
    std::optional<fs::path> project;
    std::optional<std::string> scheme;
    std::string configuration = "Debug";
    std::optional<std::string> destination;
    std::string sdk = "iphonesimulator";
    std::optional<fs::path> derivedData;
    std::vector<std::string> actions;
    bool list = false, json = false, showSettings = false, version = false;
};

// Checks the form of the words, not whether a request is complete: a missing project, scheme or
// destination is reported by the step that needs it, so -version works with none of them.
Invocation parse(const std::vector<std::string>& arguments) {
    Invocation call;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // Takes the following word and moves the loop past it, even if it begins with "-". `word`
        // refers to the option's own element, so the message still names the option.
        auto value = [&]() -> std::string {
            if (i + 1 >= arguments.size()) {
                fail(exitUsage, "option '" + word + "' requires at least one argument");
            }
            return arguments[++i];
        };
        if (word == "-workspace") {
            call.workspace = fs::absolute(value());
        } else if (word == "-project") {
            call.project = fs::absolute(value());
        } else if (word == "-scheme") {
            call.scheme = value();
        } else if (word == "-configuration") {
            call.configuration = value();
        } else if (word == "-destination") {
            call.destination = value();
        } else if (word == "-sdk") {
            call.sdk = value();
        } else if (word == "-derivedDataPath") {
            call.derivedData = fs::absolute(value());
        } else if (word == "-list") {
            call.list = true;
        } else if (word == "-json") {
            call.json = true;
        } else if (word == "-showBuildSettings") {
            call.showSettings = true;
        } else if (word == "-version") {
            call.version = true;
        } else if (word == "-quiet") {
        } else if (!word.starts_with("-") && word.find('=') == std::string::npos) {
            call.actions.push_back(word);
        } else if (word.starts_with("-")) {
            fail(exitUsage, "invalid option '" + word + "'");
        }
    }
    if (call.workspace && call.project) {
        fail(exitUsage, "The -workspace and -project options cannot be used together.");
    }
    return call;
}

// The device a "-destination" names: "id=<udid>", alone or among other comma-separated keys.
std::optional<std::string> destinationID(const std::string& destination) {
    std::size_t start = 0;
    // The bound includes the size so that a trailing comma leads to one last empty key rather than
    // a position past the end. In "platform=iOS Simulator,id=ABC" the comma is at 22, the next key
    // starts at 23, and the result is "ABC".
    while (start <= destination.size()) {
        std::size_t comma = destination.find(',', start);
        const std::string key = destination.substr(start, comma == std::string::npos ? comma : comma - start);
        if (key.starts_with("id=")) {
            return key.substr(3);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return std::nullopt;
}

// Twelve lowercase letters, despite the name: base-26 digits of the hash, lowest first. A hash of
// 27 gives "bb" followed by ten "a"s. The result can be relied on between runs only as far as
// std::hash returns the same value for the same text.
std::string hexHash(const std::string& text) {
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz";
    std::size_t hash = std::hash<std::string>{}(text);
    std::string out;
    for (int i = 0; i < 12; ++i, hash /= 26) {
        out.push_back(digits[hash % 26]);
    }
    return out;
}

// One resolved build: a single scheme of a single project, with the place its app goes. It holds
// copies, so it stays valid after the list of projects it came from is gone.
struct Plan {
    Project project;
    fs::path container; // the workspace or project bundle named on the command line
    std::string scheme;
    std::string target;
    Settings settings;
    fs::path productsFolder;

    fs::path app() const { return productsFolder / (target + ".app"); }
    // Empty when the target has no such setting. A build refuses that, while settingsJSON leaves
    // the key out.
    std::string bundleIdentifier() const {
        auto it = settings.find("PRODUCT_BUNDLE_IDENTIFIER");
        return it == settings.end() ? std::string() : it->second;
    }
    std::string setting(const std::string& key, std::string fallback) const {
        auto it = settings.find(key);
        return it == settings.end() ? fallback : it->second;
    }
};

// Returns exactly one project for -project, which the JSON listing relies on, and possibly none
// for a workspace. When neither option was given it does not return, so callers may then
// dereference whichever path is set.
std::vector<Project> projectsOf(const Invocation& call) {
    if (call.workspace) {
        return readWorkspace(*call.workspace);
    }
    if (call.project) {
        return {readProject(*call.project)};
    }
    fail(exitUsage, "The directory does not contain an Xcode project, workspace or package.");
}

Plan plan(const Invocation& call) {
    const std::vector<Project> projects = projectsOf(call);
    // Must follow projectsOf, which has already failed if neither path is present.
    const fs::path container = call.workspace ? *call.workspace : *call.project;
    if (!call.scheme) {
        fail(exitUsage, "The " + std::string(call.workspace ? "workspace" : "project") +
                            " must be built with a scheme (-scheme).");
    }
    // In a workspace the first project with the scheme is used, in the order of the workspace's
    // references.
    for (const Project& project : projects) {
        auto scheme = project.schemes.find(*call.scheme);
        if (scheme == project.schemes.end()) {
            continue;
        }
        fs::path derived;
        if (call.derivedData) {
            derived = *call.derivedData;
        } else {
            const char* root = std::getenv("OBRISK_TESTBED_DERIVED_DATA");
            const char* home = std::getenv("HOME");
            // An empty variable counts as unset, and without HOME the folder goes under /tmp.
            const fs::path base =
                root && *root ? fs::path(root)
                              : fs::path(home ? home : "/tmp") / "Library/Developer/Xcode/DerivedData";
            // Hashing the whole path keeps two projects of the same name in different folders from
            // sharing products.
            derived = base / (container.stem().string() + "-" + hexHash(container.string()));
        }
        Plan out{project,
                 container,
                 *call.scheme,
                 scheme->second,
                 project.targetSettings(scheme->second).value_or(Settings{}),
                 derived / "Build" / "Products" / (call.configuration + "-" + call.sdk)};
        return out;
    }
    fail(exitUsage, "The " + std::string(call.workspace ? "workspace" : "project") + " named \"" +
                        container.stem().string() + "\" does not contain a scheme named \"" + *call.scheme +
                        "\".");
}

// The simulator must be one of the testbed's; a phone (iphoneos) is taken as given.
void checkDestination(const Invocation& call) {
    // A build must name a device by id; a destination made up of other keys is refused in the same
    // way as none at all.
    const std::optional<std::string> id = call.destination ? destinationID(*call.destination) : std::nullopt;
    if (!id) {
        fail(exitNoDestination, "Unable to find a destination matching the provided destination specifier:\n"
                                "\t\t{ " +
                                    call.destination.value_or("") + " }");
    }
    if (call.sdk == "iphonesimulator" && !TestbedDeviceSet(TestbedDeviceSet::defaultFolder()).device(*id)) {
        fail(exitNoDestination,
             "Unable to find a destination matching the provided destination specifier:\n\t\t{ id:" + *id +
                 " }");
    }
}

// Describes a build without performing one, so the paths may not exist yet. The result is an array
// with one entry, and the plain-text output in runXcodeBuild reads its values back from that
// entry, which is why each setting has to be a string.
JSONValue settingsJSON(const Plan& plan, const Invocation& call) {
    const std::string products = plan.productsFolder.string();
    JSONObject settings{{"BUILT_PRODUCTS_DIR", products},      {"CONFIGURATION", call.configuration},
                        {"EXECUTABLE_NAME", plan.target},      {"FULL_PRODUCT_NAME", plan.target + ".app"},
                        {"PLATFORM_NAME", call.sdk},           {"PRODUCT_NAME", plan.target},
                        {"PROJECT_NAME", plan.project.name()}, {"SDK_NAME", call.sdk},
                        {"TARGET_BUILD_DIR", products},        {"TARGET_NAME", plan.target}};
    if (!plan.bundleIdentifier().empty()) {
        settings["PRODUCT_BUNDLE_IDENTIFIER"] = plan.bundleIdentifier();
    }
    return JSONValue::array({JSONValue::object(
        {{"action", "build"}, {"buildSettings", JSONValue(std::move(settings))}, {"target", plan.target}})});
}

// Looked up beside the bundle named on the command line, so for a workspace build it is the
// workspace's folder that counts. Trimming lets the file end in a newline; no file means no cue.
std::string cue(const Plan& plan) {
    auto text = readWholeFile(plan.container.parent_path() / ".cue");
    return text ? trimmed(*text) : std::string();
}

// The target's sources: the Swift files in the folder named after it beside the project.
std::vector<fs::path> sources(const Plan& plan) {
    std::vector<fs::path> files;
    std::error_code error;
    // A missing target folder gives an empty list, not an error.
    for (fs::recursive_directory_iterator it(plan.project.bundle.parent_path() / plan.target, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().extension() == ".swift") {
            files.push_back(it->path());
        }
    }
    // Directory order is unspecified; sorting keeps the build log, and the file a "fail" cue
    // blames, the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// Expects a plan with a bundle identifier, which build checks beforehand. The filesystem calls
// here throw on failure, and runXcodeBuild reports that as a failed build.
void writeApp(const Plan& plan, const Invocation& call) {
    const fs::path app = plan.app();
    // Clears the earlier app first so that no file from a previous build survives in the new
    // bundle.
    fs::remove_all(app);
    fs::create_directories(app);
    const std::string platform = call.sdk == "iphoneos" ? "iPhoneOS" : "iPhoneSimulator";
    std::vector<std::pair<std::string, PropertyList>> entries{
        {"CFBundleExecutable", PropertyList::string(plan.target)},
        {"CFBundleIdentifier", PropertyList::string(plan.bundleIdentifier())},
        {"CFBundleName", PropertyList::string(plan.target)},
        {"CFBundlePackageType", PropertyList::string("APPL")},
        {"CFBundleShortVersionString", PropertyList::string(plan.setting("MARKETING_VERSION", "1.0"))},
        {"CFBundleSupportedPlatforms", PropertyList::array({PropertyList::string(platform)})},
        {"CFBundleVersion", PropertyList::string(plan.setting("CURRENT_PROJECT_VERSION", "1"))}};
    if (auto display = plan.settings.find("INFOPLIST_KEY_CFBundleDisplayName");
        display != plan.settings.end()) {
        entries.emplace_back("CFBundleDisplayName", PropertyList::string(display->second));
    }
    // Built apps carry their Info.plist in the binary form.
    std::ofstream(app / "Info.plist", std::ios::binary)
        << writeBinaryPropertyList(PropertyList::dictionary(std::move(entries)));
    // A stub script stands in for the compiled program. The temporary stream closes at the end of
    // the statement, so the file exists before its permissions are set to 0755.
    std::ofstream(app / plan.target) << "#!/bin/sh\n";
    fs::permissions(app / plan.target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
}

// The plan comes first, so an unknown scheme is reported before an unknown device. All checks
// precede the first log line, and the app is written only after every source has passed, so a
// build that fails or hangs leaves an earlier app untouched.
int build(const Invocation& call, std::ostream& out, std::ostream& err) {
    const Plan planned = plan(call);
    checkDestination(call);
    if (planned.bundleIdentifier().empty()) {
        fail(exitBuildFailed, "Target \"" + planned.target + "\" has no PRODUCT_BUNDLE_IDENTIFIER.");
    }
    out << "Command line invocation:\n    xcodebuild";
    out << "\n\nPrepare build\n";
    // Flushed, as are the compile lines, so that someone reading the output through a pipe sees
    // progress while the build is still running or hanging.
    out << "CreateBuildDirectory " << planned.productsFolder.string() << "\n" << std::flush;
    const std::string cued = cue(planned);
    for (const fs::path& file : sources(planned)) {
        out << "CompileSwift normal arm64 " << file.string() << " (in target '" << planned.target
            << "' from project '" << planned.project.name() << "')\n"
            << std::flush;
        // Cues take effect at the first source, after its compile line is out. A target without
        // Swift files therefore reaches success whatever the cue says.
        if (cued == "fail") {
            out << file.string() << ":1:1: error: cannot find 'Missing' in scope\n";
            out << "** BUILD FAILED **\n" << std::flush;
            err << "The following build commands failed:\n\tCompileSwift normal arm64 " << file.string()
                << "\n(1 failure)\n";
            return exitBuildFailed;
        }
        if (cued == "hang") {
            // Never returns; the process has to be ended from outside.
            for (;;) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
        }
    }
    fs::create_directories(planned.productsFolder);
    writeApp(planned, call);
    out << "Ld " << (planned.app() / planned.target).string() << " normal\n";
    out << "ProcessInfoPlistFile " << (planned.app() / "Info.plist").string() << "\n";
    out << "\n** BUILD SUCCEEDED **\n";
    return 0;
}

// Needs no scheme or destination. Schemes come out project by project, sorted by name within each,
// and a name shared by several projects is listed once.
int list(const Invocation& call, std::ostream& out) {
    const std::vector<Project> projects = projectsOf(call);
    JSONArray schemes;
    for (const Project& project : projects) {
        for (const auto& [scheme, target] : project.schemes) {
            if (std::find(schemes.begin(), schemes.end(), JSONValue(scheme)) == schemes.end()) {
                schemes.push_back(scheme);
            }
        }
    }
    if (!call.json) {
        out << "Information about " << (call.workspace ? "workspace" : "project") << " \""
            << (call.workspace ? call.workspace->stem() : call.project->stem()).string()
            << "\":\n    Schemes:\n";
        for (const JSONValue& scheme : schemes) {
            out << "        " << *scheme.asString() << "\n";
        }
        return 0;
    }
    // The two JSON forms differ: a workspace gives its name and schemes, a project adds
    // configurations and targets.
    if (call.workspace) {
        out << JSONValue::object(
                   {{"workspace", JSONValue::object({{"name", call.workspace->stem().string()},
                                                     {"schemes", JSONValue(std::move(schemes))}})}})
                   .encoded()
            << "\n";
        return 0;
    }
    JSONArray targets;
    // Targets are taken from the schemes, one entry for each in scheme-name order, not from the
    // project file. The configurations below are likewise a fixed pair.
    for (const auto& [scheme, target] : projects.front().schemes) {
        targets.push_back(target);
    }
    out << JSONValue::object(
               {{"project", JSONValue::object({{"configurations", JSONValue::array({"Debug", "Release"})},
                                               {"name", projects.front().name()},
                                               {"schemes", JSONValue(std::move(schemes))},
                                               {"targets", JSONValue(std::move(targets))}})}})
               .encoded()
        << "\n";
    return 0;
}

} // namespace testbedXcodeBuildDetail

// The single place where errors become output: inner functions throw, and the handlers write the
// message to `err` and return the status. Queries win over actions, in the order version, list,
// settings, so "-showBuildSettings build" only describes the build.
int runXcodeBuild(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    using namespace testbedXcodeBuildDetail;
    try {
        const Invocation call = parse(arguments);
        if (call.version) {
            out << "Xcode 16.2\nBuild version 16C5032a\n";
            return 0;
        }
        if (call.list) {
            return list(call, out);
        }
        if (call.showSettings) {
            const Plan planned = plan(call);
            if (!call.json) {
                out << "Build settings for action build and target " << planned.target << ":\n";
                // Named so that it outlives the loop: before C++23, a temporary inside the range
                // expression would be destroyed before the first pass.
                const JSONValue described = settingsJSON(planned, call);
                for (const auto& [key, value] : *described.asArray()->front()["buildSettings"]->asObject()) {
                    out << "    " << key << " = " << *value.asString() << "\n";
                }
                return 0;
            }
            out << settingsJSON(planned, call).encoded() << "\n";
            return 0;
        }
        // No action means build. Anything but a single "build" is refused, so "clean build" stops
        // with an error naming "clean".
        if (call.actions.empty() || call.actions == std::vector<std::string>{"build"}) {
            return build(call, out, err);
        }
        fail(exitUsage, "Unknown build action '" + call.actions.front() + "'.");
    } catch (const Failure& failure) {
        err << failure.message << "\n";
        return failure.status;
    } catch (const std::exception& error) {
        err << "xcodebuild: error: " << error.what() << "\n";
        return exitBuildFailed;
    }
}

} // namespace obrisk::testbed
