/*
 * Keeps the folders chosen for scanning and what was learned about their projects, sorts and
 * filters scanned projects by them, and stores it all as one JSON text in the settings. Two kinds
 * of folder test live here: within compares path text only, while holds asks the file system and
 * resolves links. Loading goes through fromJSON, which accepts the whole text or throws; restore
 * and read catch that and fall back. Both also take in a folder stored under the older key, but
 * only restore changes the settings.
 */
#include "DeviceManagement/BuildWorkspace.h"

#include "DeviceManagement/AppParsing.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/Settings.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>
#include <set>

namespace obrisk {

namespace buildWorkspaceDetail {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr std::int64_t referenceEpoch = 978307200;

// The system clock counts from 1970, so the offset is taken off: 978393600 seconds, one day after
// the reference date, is written as 86400.
double secondsSince2001(BuildWorkspace::Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() -
           static_cast<double>(referenceEpoch);
}

// The inverse of secondsSince2001. Fractions finer than the clock's tick are cut off, so a date
// may not survive a round trip to the last digit.
BuildWorkspace::Date dateFrom2001(double seconds) {
    return BuildWorkspace::Date(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(seconds + static_cast<double>(referenceEpoch))));
}

// A single value that is not a string rejects the whole map. The member name serves only the
// message, as in "appIDs./src/Shop|apple: not a string".
std::map<std::string, std::string> stringMap(const JSONValue& value, const char* member) {
    const JSONObject* object = value.asObject();
    if (!object) {
        throw JSONDecodeError(std::string(member) + ": not an object");
    }
    std::map<std::string, std::string> out;
    for (const auto& [key, text] : *object) {
        if (!text.asString()) {
            throw JSONDecodeError(std::string(member) + "." + key + ": not a string");
        }
        out.emplace(key, *text.asString());
    }
    return out;
}

JSONValue objectOf(const std::map<std::string, std::string>& map) {
    JSONObject object;
    for (const auto& [key, value] : map) {
        object.insert_or_assign(key, JSONValue(value));
    }
    return JSONValue(std::move(object));
}

// Names as a file browser orders them: case ignored, digit runs by value, the person's locale.
class NameOrder {
public:
    NameOrder() {
        UErrorCode status = U_ZERO_ERROR;
        // The C locale's collation orders every capital before every small letter; a file browser
        // never does, so that locale falls back to the root order.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX") {
            locale = icu::Locale::getRoot();
        }
        // On failure the collator stays null, and less then compares plain bytes, so sorting still
        // works without locale data.
        collator_.reset(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) {
            collator_.reset();
            return;
        }
        // Case is a third-level difference, so at this strength "shop" and "Shop" are equal while
        // accents still count. Numeric collation puts "App 2" before "App 10".
        collator_->setStrength(icu::Collator::SECONDARY);
        collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    bool less(const std::string& a, const std::string& b) const {
        if (!collator_) {
            return a < b;
        }
        UErrorCode status = U_ZERO_ERROR;
        return collator_->compareUTF8(a, b, status) == UCOL_LESS;
    }

private:
    std::unique_ptr<icu::Collator> collator_;
};

} // namespace buildWorkspaceDetail

// The stored maps are looked up by this text, so changing its form would orphan the entries
// already saved. Example: "/src/Shop|android".
std::string BuildWorkspace::key(const ScannedProject& project, BuildPlatform platform) {
    return project.folder.string() + "|" + std::string(rawValue(platform));
}

// Duplicates are found by comparing standardized text, so two spellings that standardize alike
// count as one folder. Links are not looked at here.
bool BuildWorkspace::add(const std::filesystem::path& folder) {
    std::string path = standardizePath(folder.string());
    if (std::find(folders.begin(), folders.end(), path) != folders.end()) {
        return false;
    }
    folders.push_back(std::move(path));
    return true;
}

void BuildWorkspace::remove(std::string_view path) {
    std::erase(folders, path);
}

// Recorded by folder alone, without the platform, so a use for one platform also moves the project
// up in the other's list.
void BuildWorkspace::used(const ScannedProject& project, Date at) {
    lastUsed.insert_or_assign(project.folder.string(), at);
}

std::vector<ScannedProject> BuildWorkspace::ordered(const std::vector<ScannedProject>& projects,
                                                    std::optional<BuildPlatform> platform) const {
    std::vector<ScannedProject> kept;
    std::set<std::string> seen;
    for (const ScannedProject& project : projects) {
        // Filtered before the folder is marked as seen; otherwise an entry for another platform
        // would hide a later entry of the same folder that does fit.
        if (platform && !project.platforms.contains(*platform)) {
            continue;
        }
        // The first entry of a folder wins and later ones are dropped.
        if (seen.insert(project.folder.string()).second) {
            kept.push_back(project);
        }
    }
    const buildWorkspaceDetail::NameOrder names;
    auto dateOf = [&](const ScannedProject& project) -> std::optional<Date> {
        auto found = lastUsed.find(project.folder.string());
        return found == lastUsed.end() ? std::nullopt : std::optional<Date>(found->second);
    };
    // Dated projects come before undated ones, newer dates first; names decide between equal dates
    // or two missing ones. With A used in May, B never and C in June, the order is C, A, B. Being
    // stable, the sort keeps the incoming order where the names compare equal too.
    std::stable_sort(kept.begin(), kept.end(), [&](const ScannedProject& a, const ScannedProject& b) {
        const auto dateA = dateOf(a);
        const auto dateB = dateOf(b);
        if (dateA != dateB) {
            if (!dateA || !dateB) {
                return dateA.has_value();
            }
            return *dateA > *dateB;
        }
        return names.less(a.name, b.name);
    });
    return kept;
}

std::vector<ScannedProject> BuildWorkspace::within(std::vector<ScannedProject> projects) const {
    std::erase_if(projects, [&](const ScannedProject& project) {
        const std::string path = project.folder.string();
        return std::none_of(folders.begin(), folders.end(), [&](const std::string& folder) {
            // The slash keeps siblings apart: "/src/ShopOld" starts with "/src/Shop" but not with
            // "/src/Shop/".
            return path == folder || path.starts_with(folder + "/");
        });
    });
    return projects;
}

bool BuildWorkspace::holds(const std::filesystem::path& path) const {
    std::error_code error;
    // The weak form also accepts a path whose last parts do not exist yet. A path that cannot be
    // resolved counts as outside.
    const std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
    if (error || !real.is_absolute()) {
        return false;
    }
    const std::string inside = real.string();
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        std::error_code failed;
        std::string base = std::filesystem::weakly_canonical(folder, failed).string();
        // A folder that cannot be resolved is passed over, and the others can still match.
        if (failed || base.empty()) {
            return false;
        }
        if (base.back() != '/') {
            base += '/';
        }
        // With base "/src/Shop/", the first test matches the folder itself without its slash and
        // the second anything below it. For the root, base is "/" and every absolute path lies
        // inside.
        return inside == base.substr(0, base.size() - 1) || inside.starts_with(base) || base == "/";
    });
}

JSONValue BuildWorkspace::toJSON() const {
    JSONArray folderList;
    for (const std::string& folder : folders) {
        folderList.push_back(JSONValue(folder));
    }
    JSONObject used;
    for (const auto& [path, date] : lastUsed) {
        used.insert_or_assign(path, JSONValue(buildWorkspaceDetail::secondsSince2001(date)));
    }
    return JSONValue::object({{"folders", JSONValue(std::move(folderList))},
                              {"lastUsed", JSONValue(std::move(used))},
                              {"appIDs", buildWorkspaceDetail::objectOf(appIDs)},
                              {"selections", buildWorkspaceDetail::objectOf(selections)}});
}

// Fills a fresh workspace, so a throw halfway leaves nothing partly read in the caller's hands.
// Folders are taken as written, without going through add.
BuildWorkspace BuildWorkspace::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    BuildWorkspace workspace;
    const JSONArray* folderList = reader.required("folders").asArray();
    if (!folderList) {
        throw JSONDecodeError("folders: not an array");
    }
    for (const JSONValue& folder : *folderList) {
        if (!folder.asString()) {
            throw JSONDecodeError("folders: not a string");
        }
        workspace.folders.push_back(*folder.asString());
    }
    const JSONObject* used = reader.required("lastUsed").asObject();
    if (!used) {
        throw JSONDecodeError("lastUsed: not an object");
    }
    for (const auto& [path, seconds] : *used) {
        auto number = seconds.asDouble();
        if (!number) {
            throw JSONDecodeError("lastUsed." + path + ": not a number");
        }
        workspace.lastUsed.emplace(path, buildWorkspaceDetail::dateFrom2001(*number));
    }
    workspace.appIDs = buildWorkspaceDetail::stringMap(reader.required("appIDs"), "appIDs");
    workspace.selections = buildWorkspaceDetail::stringMap(reader.required("selections"), "selections");
    return workspace;
}

BuildWorkspace BuildWorkspace::restore(Settings& settings, BuildWorkspace current) {
    if (auto stored = settings.string(settingsKey)) {
        try {
            // The assignment happens only after decoding has succeeded, so a failure leaves
            // current untouched.
            current = fromJSON(JSONValue::parse(*stored));
        } catch (const std::exception&) {
            // Not ours to read: the workspace at hand stays, and the next save replaces it.
        }
    }
    // Runs whether or not the stored text was readable. If the folder is already listed, add
    // changes nothing, but the older key still goes and the workspace is saved.
    if (auto folder = settings.string(legacyFolderKey)) {
        current.add(*folder);
        settings.remove(legacyFolderKey);
        current.save(settings);
    }
    return current;
}

BuildWorkspace BuildWorkspace::read(const Settings& settings) {
    BuildWorkspace workspace;
    if (auto stored = settings.string(settingsKey)) {
        try {
            workspace = fromJSON(JSONValue::parse(*stored));
        } catch (const std::exception&) {
            workspace = {};
        }
    }
    if (auto folder = settings.string(legacyFolderKey)) {
        workspace.add(*folder);
    }
    return workspace;
}

bool BuildWorkspace::save(Settings& settings) const {
    return settings.setValue(settingsKey, toJSON().encoded());
}

} // namespace obrisk
