/*
 * Keeps a device's apps purely on disk: nothing is cached, so each lookup walks the folders and
 * parses the property lists again. read() turns one bundle folder into a TestbedApp, and all(),
 * find(), install() and uninstall() build on it. Containers have random UUID names, so an app's
 * data folder is found through the identifier in its metadata file, while an installed bundle is
 * found by its own Info.plist. The walks take an error_code and skip entries they can't read, so a
 * missing folder counts as an empty one; read() and install() report failure by throwing
 * TestbedAppError.
 */
#include "TestbedApps.h"

#include "Platform/PropertyList.h"
#include "Platform/Simulator/SimValue.h"
#include "Runtime/Paths.h"

#include <algorithm>

namespace obrisk::testbed {

namespace fs = std::filesystem;

namespace {

// A missing key and a value that isn't a string both give "", so callers test for empty and
// needn't tell the two apart.
std::string appText(const PropertyList& plist, const char* key) {
    const PropertyList* value = plist.find(key);
    return value && value->isString() ? value->text() : std::string();
}

// A file that is missing, doesn't parse, isn't a dictionary or holds an empty identifier gives
// nullopt in each case, so the caller passes over that folder and goes on with its search.
std::optional<std::string> appMetadataIdentifier(const fs::path& container) {
    auto bytes = readWholeFile(container / TestbedApps::containerMetadata);
    if (!bytes) {
        return std::nullopt;
    }
    auto plist = parsePropertyList(*bytes);
    if (!plist || !plist->isDictionary()) {
        return std::nullopt;
    }
    std::string identifier = appText(*plist, "MCMMetadataIdentifier");
    return identifier.empty() ? std::nullopt : std::optional<std::string>(identifier);
}

void appWriteMetadata(const fs::path& container, const std::string& bundleID) {
    writeFileAtomically(container / TestbedApps::containerMetadata,
                        writeXMLPropertyList(PropertyList::dictionary(
                            {{"MCMMetadataIdentifier", PropertyList::string(bundleID)}})),
                        0600);
}

// The container under `folder` that names `bundleID`, if any.
std::optional<fs::path> appContainerOf(const fs::path& folder, const std::string& bundleID) {
    // With an error_code the iterator of a missing folder equals `end` at once, so a device
    // without containers yet gives nullopt rather than an exception.
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // An optional without a value never equals a string, so folders without usable metadata
        // can't match, even when `bundleID` is empty.
        if (appMetadataIdentifier(it->path()) == bundleID) {
            return it->path();
        }
    }
    return std::nullopt;
}

} // namespace

// Carries over what the phone needs to show and open the app. The bundle name, the executable and
// the bundle path describe the folder on disk and stay behind.
PhoneAppInfo TestbedApp::info() const {
    PhoneAppInfo made;
    made.bundleID = bundleID;
    made.displayName = displayName;
    made.version = version;
    made.build = build;
    made.isSystem = isSystem;
    made.shortcuts = shortcuts;
    made.urlSchemes = urlSchemes;
    made.scene = scene;
    return made;
}

TestbedApps::TestbedApps(TestbedDevice device) : device_(std::move(device)) { }

fs::path TestbedApps::systemFolder() const {
    return device_.data() / "System" / "Applications";
}

fs::path TestbedApps::bundlesFolder() const {
    return device_.data() / "Containers" / "Bundle" / "Application";
}

fs::path TestbedApps::dataFolder() const {
    return device_.data() / "Containers" / "Data" / "Application";
}

// CFBundleIdentifier is the one key a bundle must have; every other key falls back to a substitute
// or stays empty. An Info.plist that is missing or doesn't parse gives the same error as one
// without an identifier.
TestbedApp TestbedApps::read(const fs::path& bundle, bool isSystem) {
    auto bytes = readWholeFile(bundle / "Info.plist");
    auto plist = bytes ? parsePropertyList(*bytes) : std::nullopt;
    if (!plist || !plist->isDictionary()) {
        throw TestbedAppError("Missing bundle ID.");
    }
    TestbedApp app;
    app.bundleID = appText(*plist, "CFBundleIdentifier");
    if (app.bundleID.empty()) {
        throw TestbedAppError("Missing bundle ID.");
    }
    app.bundleName = appText(*plist, "CFBundleName");
    app.displayName = appText(*plist, "CFBundleDisplayName");
    // The name falls back from CFBundleDisplayName to CFBundleName to the folder's stem, so
    // "Sample.app" with neither key is shown as "Sample".
    if (app.displayName.empty()) {
        app.displayName = app.bundleName.empty() ? bundle.stem().string() : app.bundleName;
    }
    app.version = appText(*plist, "CFBundleShortVersionString");
    app.build = appText(*plist, "CFBundleVersion");
    app.executable = appText(*plist, "CFBundleExecutable");
    if (app.executable.empty()) {
        app.executable = bundle.stem().string();
    }
    app.isSystem = isSystem;
    app.bundlePath = bundle;
    if (const PropertyList* items = plist->find("UIApplicationShortcutItems"); items && items->isArray()) {
        for (const auto& item : items->items()) {
            // A shortcut without a type is dropped; one with only a title or subtitle missing is
            // kept with that text empty.
            if (item.isDictionary() && !appText(item, "UIApplicationShortcutItemType").empty()) {
                app.shortcuts.push_back({appText(item, "UIApplicationShortcutItemType"),
                                         appText(item, "UIApplicationShortcutItemTitle"),
                                         appText(item, "UIApplicationShortcutItemSubtitle")});
            }
        }
    }
    if (const PropertyList* types = plist->find("CFBundleURLTypes"); types && types->isArray()) {
        for (const auto& type : types->items()) {
            const PropertyList* schemes = type.isDictionary() ? type.find("CFBundleURLSchemes") : nullptr;
            // The null and array checks sit in the loop condition, so a URL type without a list of
            // schemes runs zero rounds.
            for (std::size_t i = 0; schemes && schemes->isArray() && i < schemes->items().size(); ++i) {
                if (schemes->items()[i].isString()) {
                    std::string scheme = schemes->items()[i].text();
                    // URL schemes compare without regard to case, so they are kept in lower case:
                    // "MyApp" becomes "myapp". The lambda takes unsigned char because tolower is
                    // undefined for negative values, which a plain char can hold.
                    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                    app.urlSchemes.push_back(scheme);
                }
            }
        }
    }
    // The scene file is optional; without it `scene` stays empty.
    if (auto scene = readWholeFile(bundle / sceneFile)) {
        app.scene = *scene;
    }
    return app;
}

// Goes through the phone's own list and writes only bundles that are incomplete. When just the
// icon is lacking, the whole Info.plist is written anew, since it has to gain the CFBundleIcons
// entry as well.
void TestbedApps::ensureSystemApps(const std::vector<PhoneAppInfo>& apps, const IconPainter& icon) const {
    for (const auto& app : apps) {
        if (!app.isSystem) {
            continue;
        }
        fs::path bundle = systemFolder() / (app.displayName + ".app");
        // The icon file as an app's Info.plist names it (the stem), at twice the points.
        const fs::path iconFile = bundle / (std::string(iconStem) + "@2x.png");
        std::error_code error;
        // Without a painter an Info.plist is enough; with one the icon file must be there too. So
        // a bundle first written without an icon is completed by a later call that passes a
        // painter.
        if (fs::exists(bundle / "Info.plist", error) && (!icon || fs::exists(iconFile, error))) {
            continue;
        }
        ensureFolder(bundle, 0700);
        std::string png = icon ? icon(app) : std::string();
        std::vector<std::pair<std::string, PropertyList>> entries{
            {"CFBundleIdentifier", PropertyList::string(app.bundleID)},
            {"CFBundleName", PropertyList::string(app.displayName)},
            {"CFBundleDisplayName", PropertyList::string(app.displayName)},
            {"CFBundleExecutable", PropertyList::string(app.displayName)},
            {"CFBundleShortVersionString", PropertyList::string(app.version)},
            {"CFBundleVersion", PropertyList::string(app.build)},
        };
        if (!app.shortcuts.empty()) {
            std::vector<PropertyList> items;
            for (const auto& shortcut : app.shortcuts) {
                items.push_back(PropertyList::dictionary(
                    {{"UIApplicationShortcutItemType", PropertyList::string(shortcut.type)},
                     {"UIApplicationShortcutItemTitle", PropertyList::string(shortcut.title)},
                     {"UIApplicationShortcutItemSubtitle", PropertyList::string(shortcut.subtitle)}}));
            }
            entries.emplace_back("UIApplicationShortcutItems", PropertyList::array(std::move(items)));
        }
        if (!app.urlSchemes.empty()) {
            std::vector<PropertyList> schemes;
            for (const auto& scheme : app.urlSchemes) {
                schemes.push_back(PropertyList::string(scheme));
            }
            entries.emplace_back("CFBundleURLTypes",
                                 PropertyList::array({PropertyList::dictionary(
                                     {{"CFBundleURLSchemes", PropertyList::array(std::move(schemes))}})}));
        }
        if (!png.empty()) {
            writeFileAtomically(iconFile, png, 0600);
            entries.emplace_back(
                "CFBundleIcons",
                PropertyList::dictionary(
                    {{"CFBundlePrimaryIcon",
                      PropertyList::dictionary(
                          {{"CFBundleIconFiles", PropertyList::array({PropertyList::string(iconStem)})},
                           {"CFBundleIconName", PropertyList::string("AppIcon")}})}}));
        }
        // Written last because its presence marks the bundle as done: if making a new bundle stops
        // earlier, the next call finds no Info.plist and starts that bundle again.
        writeFileAtomically(bundle / "Info.plist",
                            writeXMLPropertyList(PropertyList::dictionary(std::move(entries))), 0600);
    }
}

std::vector<TestbedApp> TestbedApps::all() const {
    std::vector<TestbedApp> apps;
    std::error_code error;
    for (fs::directory_iterator it(systemFolder(), error), end; !error && it != end; it.increment(error)) {
        // One folder that isn't a readable bundle is left out and doesn't hide the apps after it.
        try {
            apps.push_back(read(it->path(), true));
        } catch (const TestbedAppError&) { }
    }
    for (fs::directory_iterator it(bundlesFolder(), error), end; !error && it != end; it.increment(error)) {
        // A separate error code for the inner walk: a container that can't be read ends only its
        // own loop, whereas `error` would end the outer one too.
        std::error_code inner;
        for (fs::directory_iterator app(it->path(), inner), stop; !inner && app != stop;
             app.increment(inner)) {
            if (app->path().extension() == ".app") {
                try {
                    apps.push_back(read(app->path(), false));
                } catch (const TestbedAppError&) { }
            }
        }
    }
    // Directory order is unspecified, so sorting by identifier gives callers a steady order.
    std::sort(apps.begin(), apps.end(),
              [](const TestbedApp& a, const TestbedApp& b) { return a.bundleID < b.bundleID; });
    return apps;
}

std::optional<TestbedApp> TestbedApps::find(const std::string& bundleID) const {
    for (auto& app : all()) {
        if (app.bundleID == bundleID) {
            return app;
        }
    }
    return std::nullopt;
}

TestbedApp TestbedApps::install(const fs::path& bundle) const {
    std::error_code error;
    if (bundle.extension() != ".app" || !fs::is_directory(bundle, error)) {
        throw TestbedAppError("The app at " + bundle.string() + " isn't an app bundle folder.");
    }
    // The incoming bundle is read before anything on the device changes, so a bundle without an
    // identifier throws and leaves an installed copy in place.
    TestbedApp incoming = read(bundle, false);
    // System apps can't be replaced, as the loop below searches only the folder of installed
    // bundles; letting the copy in would leave two apps with one identifier.
    if (auto existing = find(incoming.bundleID); existing && existing->isSystem) {
        throw TestbedAppError("A system app has the bundle ID " + incoming.bundleID + ".");
    }
    // Replace an earlier copy, keeping the app's data container as a reinstall does.
    for (fs::directory_iterator it(bundlesFolder(), error), end; !error && it != end; it.increment(error)) {
        std::error_code inner;
        for (fs::directory_iterator app(it->path(), inner), stop; !inner && app != stop;
             app.increment(inner)) {
            try {
                if (read(app->path(), false).bundleID == incoming.bundleID) {
                    // Removes the whole UUID folder, not just the .app inside it. The break must
                    // follow, because `app` is walking the folder that has just gone.
                    fs::remove_all(it->path(), inner);
                    break;
                }
            } catch (const TestbedAppError&) { }
        }
    }
    // Each install gets a new UUID folder, so the bundle's path changes on a reinstall while the
    // data container keeps its own. Don't hold on to a bundlePath across installs.
    fs::path container = bundlesFolder() / SimUUID::random().text();
    ensureFolder(container, 0700);
    fs::path target = container / bundle.filename();
    // Symbolic links are copied as links, not followed, which keeps the inner layout of the
    // bundle.
    fs::copy(bundle, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        fs::remove_all(container, error);
        throw TestbedAppError("The app couldn't be copied: " + error.message() + ".");
    }
    appWriteMetadata(container, incoming.bundleID);
    // Called for its effect: a first install makes the data container here, and a reinstall finds
    // the earlier one and leaves it alone.
    dataContainer(incoming.bundleID);
    // Reads the copy rather than returning `incoming`, whose bundlePath still points at the source
    // folder.
    return read(target, false);
}

bool TestbedApps::uninstall(const std::string& bundleID) const {
    auto app = find(bundleID);
    // The system check also protects the other system apps: their bundles lie side by side in one
    // folder, and the removal below takes the bundle's parent.
    if (!app || app->isSystem) {
        return false;
    }
    std::error_code error;
    // The parent is the app's own UUID folder, so the container's metadata goes along with the
    // bundle.
    fs::remove_all(app->bundlePath.parent_path(), error);
    if (auto data = appContainerOf(dataFolder(), bundleID)) {
        fs::remove_all(*data, error);
    }
    return true;
}

fs::path TestbedApps::dataContainer(const std::string& bundleID) const {
    if (auto existing = appContainerOf(dataFolder(), bundleID)) {
        return *existing;
    }
    fs::path container = dataFolder() / SimUUID::random().text();
    for (const char* folder : {"Documents", "Library/Preferences", "Library/Caches", "tmp"}) {
        ensureFolder(container / folder, 0700);
    }
    // Written after the folders, so a container counts as the app's only once its layout is there.
    // Until then appContainerOf() doesn't match it.
    appWriteMetadata(container, bundleID);
    return container;
}

} // namespace obrisk::testbed
