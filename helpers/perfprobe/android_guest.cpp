/*
 * Checks a receipt of recorded guest settings and turns it into command lines that either apply
 * the trimmed values or put the recorded ones back. JSON enters through the read functions as
 * plain structs, and planReceipt validates a receipt before any command is built; plan, preview
 * and reconcile all go through it. Preview makes a receipt out of observed values, while reconcile
 * compares later observations with what a receipt would change. cacheReadback stands apart and
 * judges a text dump of activity manager settings. No command is run here: results leave as
 * structs or JSON, and broken rules surface as Failure.
 */
#include "android_guest.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "android_doctor.h"
#include "guest_text.h"

namespace obrisk::perfprobe::android_guest {

using json::Out;
using json::OutArray;
using json::OutObject;
using json::Value;

namespace {

// entryValid accepts just these Global keys and planReceipt demands all of them, so adding a name
// here makes receipts that lack it fail.
const std::vector<std::string> kGlobal = {"window_animation_scale", "transition_animation_scale",
                                          "animator_duration_scale"};
// Used for the catalog; validation goes by kCachedKey, so the two must hold the same name.
const std::vector<std::string> kConfig = {"max_cached_processes"};
// Package entries allowed under any options, and the full range of names keepPackages may hold.
// Unlike the global keys, a receipt may lack them.
const std::vector<std::string> kPackages = {"com.android.traceur", "com.android.printspooler",
                                            "com.android.providers.partnerbookmarks"};
// Accepted as package entries only when disableSearchAndAssistant is true. They can't be named in
// keepPackages, which planReceipt checks against kPackages alone.
const std::vector<std::string> kSearchAndAssistant = {"com.google.android.googlequicksearchbox",
                                                      "com.google.android.as", "com.google.android.as.oss"};
const char* const kCachedKey = "max_cached_processes";

// A name's position is the numeric value of its Kind: readEntry casts the index to the enum and
// entryJson indexes back. Reordering one side alone would relabel entries.
const std::vector<std::string_view> kKindNames = {"global",   "config", "config_override", "package",
                                                  "location", "sync",   "bluetooth"};
// Indexed by CachedProcesses. Apart from "keep", the text doubles as the value sent to the guest,
// so Eight is "8" in the JSON and in the command.
const std::vector<std::string_view> kCachedNames = {"keep", "16", "8", "4"};
// Follows the order of RequiredFeature, which differs from the order of the switches in Options.
const std::vector<std::string_view> kFeatureNames = {"location", "account-sync", "bluetooth",
                                                     "search-and-assistant"};

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Null becomes an empty optional, which for a global or config entry later means deleting the
// setting on restore instead of writing text.
std::optional<std::string> optionalString(const Value& v) {
    if (json::isNull(v)) {
        return std::nullopt;
    }
    return json::readString(v);
}

std::optional<bool> optionalBool(const Value& v) {
    if (json::isNull(v)) {
        return std::nullopt;
    }
    return json::readBool(v);
}

// The callback receives a key's position in the shape's list, so the branches depend on that
// order. Without a "value" key the entry's value stays empty, the same as null.
Entry readEntry(const Value& value) {
    static const json::RecordShape shape{"Entry", {"kind", "key", "value"}, {true, true, false}, 2};
    Entry e;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            e.kind = static_cast<Kind>(json::readVariant(v, kKindNames));
        } else if (i == 1) {
            e.key = json::readString(v);
        } else {
            e.value = optionalString(v);
        }
    });
    return e;
}

std::vector<Entry> readEntries(const Value& value) {
    std::vector<Entry> entries;
    for (const auto& item : json::readArray(value)) {
        entries.push_back(readEntry(item));
    }
    return entries;
}

// A key that is left out keeps the default from the struct, for example Sixteen for
// cached_processes. A null switch ends up unset too, which planning treats as false.
Options readOptions(const Value& value) {
    static const json::RecordShape shape{"Options",
                                         {"cached_processes", "keep_animations", "keep_packages",
                                          "disable_location", "disable_sync", "disable_search_and_assistant",
                                          "disable_bluetooth"},
                                         {},
                                         0};
    Options o;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        switch (i) {
        case 0:
            o.cachedProcesses = static_cast<CachedProcesses>(json::readVariant(v, kCachedNames));
            break;
        case 1:
            o.keepAnimations = json::readBool(v);
            break;
        case 2:
            // Names are not checked against the catalog here; planReceipt does that.
            o.keepPackages = json::readStringSet(v);
            break;
        case 3:
            o.disableLocation = optionalBool(v);
            break;
        case 4:
            o.disableSync = optionalBool(v);
            break;
        case 5:
            o.disableSearchAndAssistant = optionalBool(v);
            break;
        default:
            o.disableBluetooth = optionalBool(v);
        }
    });
    return o;
}

Receipt readReceipt(const Value& value) {
    static const json::RecordShape shape{
        "Receipt", {"version", "avd", "entries", "restored", "options"}, {true, true, true, false, false}, 3};
    Receipt r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        switch (i) {
        case 0:
            r.version = std::uint32_t(json::readUnsigned(v, UINT32_MAX, "u32"));
            break;
        case 1:
            r.avd = json::readString(v);
            break;
        case 2:
            r.entries = readEntries(v);
            break;
        case 3:
            r.restored = json::readBool(v);
            break;
        default:
            // Only keys typed "or null" take null; a receipt's options are present or left out.
            r.options = readOptions(v);
        }
    });
    return r;
}

Out entryJson(const Entry& e) {
    return OutObject{{"kind", std::string(kKindNames[std::size_t(e.kind)])},
                     {"key", e.key},
                     {"value", Out::optional(e.value)}};
}

Out optionsJson(const Options& o) {
    OutObject out{{"cached_processes", std::string(kCachedNames[std::size_t(o.cachedProcesses)])},
                  {"keep_animations", o.keepAnimations},
                  {"keep_packages", Out::strings(o.keepPackages)}};
    // Unset switches are left out instead of being written as false, so reading and writing a
    // receipt keeps the difference between unset and an explicit false.
    auto optional = [&](const char* key, const std::optional<bool>& value) {
        if (value) {
            out.emplace_back(key, *value);
        }
    };
    optional("disable_location", o.disableLocation);
    optional("disable_sync", o.disableSync);
    optional("disable_search_and_assistant", o.disableSearchAndAssistant);
    optional("disable_bluetooth", o.disableBluetooth);
    return out;
}

Out receiptJson(const Receipt& r) {
    OutArray entries;
    for (const auto& e : r.entries) {
        entries.push_back(entryJson(e));
    }
    OutObject out{{"version", std::uint64_t(r.version)},
                  {"avd", r.avd},
                  {"entries", std::move(entries)},
                  {"restored", r.restored}};
    // Writing default options for a receipt that had none would break a version 1 receipt: with
    // options present, planReceipt would expect version 2.
    if (r.options) {
        out.emplace_back("options", optionsJson(*r.options));
    }
    return out;
}

// Tests run from the highest number down, so the newest switch decides. With both sync and
// location disabled the result is 4, not 3. An explicit false counts like unset, and no active
// switch gives 2.
std::uint32_t expectedVersion(const Options& o) {
    if (o.disableBluetooth.value_or(false)) {
        return 6;
    }
    if (o.disableSearchAndAssistant.value_or(false)) {
        return 5;
    }
    if (o.disableSync.value_or(false)) {
        return 4;
    }
    if (o.disableLocation.value_or(false)) {
        return 3;
    }
    return 2;
}

bool digits(std::string_view s) {
    // The empty check is needed because all_of is true for an empty range.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A missing value and the text "null" both pass as "not set". Otherwise it takes an optional minus
// and digits, with at most one dot that has digits on both sides: "-1" and "0.5" pass, ".5" and
// "1." fail, and "1.2.3" fails because its second part "2.3" still holds a dot.
bool settingNumber(const std::optional<std::string>& value) {
    if (!value || *value == "null") {
        return true;
    }
    std::string_view s = *value;
    if (!s.empty() && s.front() == '-') {
        s.remove_prefix(1);
    }
    auto dot = s.find('.');
    if (dot == std::string_view::npos) {
        return digits(s);
    }
    return digits(s.substr(0, dot)) && digits(s.substr(dot + 1));
}

// A missing value fails here, which is what lets arguments dereference the target for location,
// sync and Bluetooth entries.
bool switchValue(const std::optional<std::string>& value) {
    return value && (*value == "true" || *value == "false");
}

// Decides whether an entry may stand in a receipt of this version with these options. The two
// config kinds exclude each other: version 7 takes the override form, other versions the plain
// one. Switch entries are refused unless their option is on, so a receipt can't record a value its
// options would not touch.
bool entryValid(const Entry& e, std::uint32_t version, const Options& o) {
    switch (e.kind) {
    case Kind::Global:
        return contains(kGlobal, e.key) && settingNumber(e.value);
    case Kind::Config:
        return version != 7 && e.key == kCachedKey && settingNumber(e.value);
    case Kind::ConfigOverride:
        return version == 7 && e.key == kCachedKey && settingNumber(e.value);
    case Kind::Package:
        // The check for one digit from 0 to 4 keeps the words lookup in arguments within its five
        // elements, and a missing value is refused as well.
        return (contains(kPackages, e.key) ||
                (o.disableSearchAndAssistant.value_or(false) && contains(kSearchAndAssistant, e.key))) &&
               e.value && e.value->size() == 1 && (*e.value)[0] >= '0' && (*e.value)[0] <= '4';
    case Kind::Location:
        return o.disableLocation.value_or(false) && e.key == "location_enabled" && switchValue(e.value);
    case Kind::Sync:
        return o.disableSync.value_or(false) && e.key == "master_sync_enabled" && switchValue(e.value);
    case Kind::Bluetooth:
        return o.disableBluetooth.value_or(false) && e.key == "bluetooth_enabled" && switchValue(e.value);
    }
    return false;
}

// Gives the trimmed value for an entry, or nothing when the options say to leave it alone;
// planReceipt then skips the entry.
std::optional<std::string> tunedValue(const Entry& e, const Options& o) {
    switch (e.kind) {
    case Kind::Global:
        return o.keepAnimations ? std::nullopt : std::optional<std::string>("0");
    case Kind::Config:
    case Kind::ConfigOverride:
        // Must come before the lookup, or the word "keep" would be sent to the guest as a value.
        if (o.cachedProcesses == CachedProcesses::Keep) {
            return std::nullopt;
        }
        return std::string(kCachedNames[std::size_t(o.cachedProcesses)]);
    case Kind::Package:
        // "3" selects "disable-user" in arguments. Search and assistant packages end up here with
        // "3" as well, since they can't be in keepPackages.
        return o.keepPackages.count(e.key) ? std::nullopt : std::optional<std::string>("3");
    case Kind::Location:
        return o.disableLocation.value_or(false) ? std::optional<std::string>("false") : std::nullopt;
    case Kind::Sync:
        return o.disableSync.value_or(false) ? std::optional<std::string>("false") : std::nullopt;
    case Kind::Bluetooth:
        return o.disableBluetooth.value_or(false) ? std::optional<std::string>("false") : std::nullopt;
    }
    return std::nullopt;
}

// Builds one command as separate words. An empty target means the setting had no value, so the
// command removes it; the global and config kinds handle that. The other kinds dereference the
// target and rely on entryValid having refused a missing value and on planReceipt skipping entries
// without a tuned one.
std::vector<std::string> arguments(const Entry& e, const std::optional<std::string>& target) {
    const std::string& key = e.key;
    switch (e.kind) {
    case Kind::Global:
        if (target) {
            return {"settings", "put", "global", key, *target};
        }
        return {"settings", "delete", "global", key};
    case Kind::Config:
        if (target) {
            return {"device_config", "put", "activity_manager", key, *target};
        }
        return {"device_config", "delete", "activity_manager", key};
    case Kind::ConfigOverride:
        if (target) {
            return {"device_config", "override", "activity_manager", key, *target};
        }
        return {"device_config", "clear_override", "activity_manager", key};
    case Kind::Package: {
        // Ordered like Android's numeric enabled states. A recorded "1" is restored with "pm
        // enable --user 0" and the package name, while the tuned "3" gives "pm disable-user".
        static const char* words[] = {"default-state", "enable", "disable", "disable-user",
                                      "disable-until-used"};
        return {"pm", words[(*target)[0] - '0'], "--user", "0", key};
    }
    case Kind::Location:
        return {"cmd", "location", "set-location-enabled", *target, "--user", "0"};
    case Kind::Sync:
        return {"set-master-sync", *target};
    case Kind::Bluetooth:
        return {"cmd", "bluetooth_manager", *target == "true" ? "enable" : "disable"};
    }
    return {};
}

// Takes an optional plus or minus followed by decimal digits and nothing else, so surrounding
// spaces fail. The flag and the optional agree on every path: valid is true exactly when a number
// is returned.
std::optional<std::int32_t> parseI32(std::string_view s, bool& valid) {
    valid = false;
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (!digits(body)) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : body) {
        value = value * 10 + (c - '0');
        // One past INT32_MAX is let through because -2147483648 has the magnitude 2147483648.
        // Stopping right above it keeps a long run of digits from overflowing the 64-bit value.
        if (value > std::int64_t(INT32_MAX) + 1) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    // Catches that same magnitude without a minus: "2147483648" passes the loop but is refused
    // here.
    if (value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    valid = true;
    return std::int32_t(value);
}

// Looks for a "key=number" line in the dump. An absent key gives an empty result, so the caller
// decides whether that is an error, while a malformed number throws.
std::optional<std::int32_t> setting(std::string_view dump, std::string_view key) {
    std::optional<std::string_view> found;
    for (auto raw : guest_text::lines(dump)) {
        std::string_view line = android_doctor::trim(raw);
        auto eq = line.find('=');
        // The text before the first equals sign must match the key exactly; "key =5", with a space
        // before the sign, is passed over.
        if (eq == std::string_view::npos || line.substr(0, eq) != key) {
            continue;
        }
        // A second line is an error even when both numbers agree. Parsing waits until the loop
        // ends, so a duplicate is reported ahead of a malformed number.
        if (found) {
            throw Failure("ActivityManager reported " + std::string(key) + " more than once");
        }
        found = line.substr(eq + 1);
    }
    if (!found) {
        return std::nullopt;
    }
    bool valid;
    auto value = parseI32(*found, valid);
    if (!valid) {
        throw Failure("Invalid ActivityManager value for " + std::string(key));
    }
    return value;
}

} // namespace

// The avd arrives twice, here and inside the receipt, so that planReceipt can compare the two.
Request readRequest(const Value& value) {
    static const json::RecordShape shape{"Request", {"avd", "restoring", "receipt"}, {true, true, true}, 3};
    Request r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.avd = json::readString(v);
        } else if (i == 1) {
            r.restoring = json::readBool(v);
        } else {
            r.receipt = readReceipt(v);
        }
    });
    return r;
}

// Without "required_features" the set stays empty and preview skips its feature check. A feature
// listed twice counts once.
PreviewRequest readPreviewRequest(const Value& value) {
    static const json::RecordShape shape{
        "PreviewRequest", {"avd", "observed", "options", "required_features"}, {true, true, false, false}, 2};
    PreviewRequest r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.avd = json::readString(v);
        } else if (i == 1) {
            r.observed = readEntries(v);
        } else if (i == 2) {
            r.options = readOptions(v);
        } else {
            for (const auto& item : json::readArray(v)) {
                r.requiredFeatures.insert(
                    static_cast<RequiredFeature>(json::readVariant(item, kFeatureNames)));
            }
        }
    });
    return r;
}

// Both parts use the same entry format but differ in time: the receipt holds the recorded values,
// "observed" the ones the guest has now.
ReconcileRequest readReconcileRequest(const Value& value) {
    static const json::RecordShape shape{
        "ReconcileRequest", {"avd", "receipt", "observed"}, {true, true, true}, 3};
    ReconcileRequest r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.avd = json::readString(v);
        } else if (i == 1) {
            r.receipt = readReceipt(v);
        } else {
            r.observed = readEntries(v);
        }
    });
    return r;
}

CacheReadbackRequest readCacheReadbackRequest(const Value& value) {
    static const json::RecordShape shape{
        "CacheReadbackRequest", {"activity_settings", "configured"}, {true, false}, 1};
    CacheReadbackRequest r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.activitySettings = json::readString(v);
        } else {
            // Null and a left-out key both mean that no limit was configured.
            r.configured = optionalString(v);
        }
    });
    return r;
}

// All checks run before the first change is built, so a caller gets a whole plan or a Failure, not
// part of one. Changes keep the order of the receipt's entries.
std::vector<Change> planReceipt(const std::string& avd, bool restoring, const Receipt& receipt) {
    // Guards against using a receipt on another device. Two empty names are equal, so emptiness
    // needs its own test.
    if (avd.empty() || avd != receipt.avd) {
        throw Failure("Guest trim receipt identity is invalid");
    }
    const Options options = receipt.options.value_or(Options{});
    // Version 7 marks the override form of the config entry, not a switch, so it fits with or
    // without options. Otherwise options must match expectedVersion, and a receipt without them
    // must be version 1; version 1 with default options fails because 2 is expected.
    bool versionOk = receipt.options ? (receipt.version == 7 || receipt.version == expectedVersion(options))
                                     : (receipt.version == 1 || receipt.version == 7);
    if (!versionOk) {
        throw Failure("Guest trim receipt version and options do not match");
    }
    for (const auto& name : options.keepPackages) {
        if (!contains(kPackages, name)) {
            throw Failure("Unknown guest package to keep: " + name);
        }
    }
    if (receipt.entries.empty()) {
        throw Failure("Guest trim receipt is missing required settings");
    }
    // Uniqueness goes by kind and key together, and the same set later answers which required
    // entries are present.
    std::set<std::pair<Kind, std::string>> seen;
    for (const auto& e : receipt.entries) {
        if (!entryValid(e, receipt.version, options) || !seen.insert({e.kind, e.key}).second) {
            throw Failure("Invalid or duplicate guest trim entry: " + e.key);
        }
    }
    // At least four entries are needed, three global and one config, and seven when location, sync
    // and Bluetooth are all disabled. Packages are not listed, so a receipt without them still
    // passes.
    std::vector<std::pair<Kind, std::string>> required;
    for (const auto& key : kGlobal) {
        required.push_back({Kind::Global, key});
    }
    required.push_back({receipt.version == 7 ? Kind::ConfigOverride : Kind::Config, kCachedKey});
    if (options.disableLocation.value_or(false)) {
        required.push_back({Kind::Location, "location_enabled"});
    }
    if (options.disableSync.value_or(false)) {
        required.push_back({Kind::Sync, "master_sync_enabled"});
    }
    if (options.disableBluetooth.value_or(false)) {
        required.push_back({Kind::Bluetooth, "bluetooth_enabled"});
    }
    for (const auto& r : required) {
        if (!seen.count(r)) {
            throw Failure("Guest trim receipt is missing required settings");
        }
    }
    std::vector<Change> changes;
    // A restored receipt gives no commands to apply, but restoring may be asked for again.
    // Standing after the checks, this still lets a bad receipt fail.
    if (receipt.restored && !restoring) {
        return changes;
    }
    for (const auto& e : receipt.entries) {
        auto tuned = tunedValue(e, options);
        // An entry the options keep was not altered by the trim, so it is skipped when restoring
        // too.
        if (!tuned) {
            continue;
        }
        // The tuned field holds the trimmed value in both directions; the arguments alone depend
        // on restoring. For an animation scale recorded as "1.0", applying puts "0" and restoring
        // puts "1.0"; with no recorded value, restoring deletes the setting.
        changes.push_back(Change{e, *tuned, arguments(e, restoring ? e.value : tuned)});
    }
    return changes;
}

std::vector<Change> plan(const Request& request) {
    return planReceipt(request.avd, request.restoring, request.receipt);
}

Preview preview(const PreviewRequest& request) {
    const Options& o = request.options;
    // Runs before planning, so a clash between a required feature and an active switch is reported
    // ahead of problems in the entries. The first match in the table below names the feature.
    if (!request.requiredFeatures.empty()) {
        struct Test {
            std::optional<bool> option;
            RequiredFeature feature;
            const char* name;
        };
        const Test tests[] = {
            {o.disableLocation, RequiredFeature::Location, "Location"},
            {o.disableSync, RequiredFeature::AccountSync, "Account Sync"},
            {o.disableBluetooth, RequiredFeature::Bluetooth, "Bluetooth"},
            {o.disableSearchAndAssistant, RequiredFeature::SearchAndAssistant, "Search and Assistant"}};
        for (const auto& t : tests) {
            if (t.option.value_or(false) && request.requiredFeatures.count(t.feature)) {
                throw Failure(std::string("This test requires ") + t.name +
                              ". Keep it on to preview these settings.");
            }
        }
    }
    // One override entry is enough to make the receipt version 7. A plain config entry beside it
    // is then refused by entryValid.
    bool anyOverride = std::any_of(request.observed.begin(), request.observed.end(),
                                   [](const Entry& e) { return e.kind == Kind::ConfigOverride; });
    Preview p;
    // The observed values become the recorded ones, so planReceipt's checks on the new receipt
    // also validate the observations.
    p.receipt = Receipt{anyOverride ? 7u : expectedVersion(o), request.avd, request.observed, false, o};
    p.changes = planReceipt(request.avd, false, p.receipt);
    return p;
}

// Sorts planned changes by the guest's current value: one already tuned needs nothing, one still
// at its recorded value is planned again, and any other value is reported as a conflict without a
// command.
Reconciliation reconcile(const ReconcileRequest& request) {
    auto changes = planReceipt(request.avd, false, request.receipt);
    std::map<std::pair<Kind, std::string>, const Entry*> observed;
    for (const auto& e : request.observed) {
        if (!observed.emplace(std::make_pair(e.kind, e.key), &e).second) {
            throw Failure("Duplicate guest observation: " + e.key);
        }
    }
    // Observed keys are unique, so equal sizes together with finding every change below prove that
    // both sides hold the same set. Entries the options keep must not be observed, and a restored
    // receipt needs an empty list.
    if (observed.size() != changes.size()) {
        throw Failure("Guest observations do not match the receipt");
    }
    Reconciliation r;
    for (auto& change : changes) {
        auto it = observed.find({change.entry.kind, change.entry.key});
        if (it == observed.end()) {
            throw Failure("Missing guest observation: " + change.entry.key);
        }
        const auto& value = it->second->value;
        // Tested first, so an entry whose recorded value already equals the tuned one counts as
        // done. The comparison is by text: "0.0" does not equal "0".
        if (value && *value == change.tuned) {
            continue;
        }
        if (value == change.entry.value) {
            r.changes.push_back(std::move(change));
        } else {
            r.conflicts.push_back(change.entry.key);
        }
    }
    return r;
}

// Compares the limit in force with the one that should apply. With a default of 32, a configured
// "16" and no developer override, 16 is expected, so an effective 32 does not match; an override
// of 8 would make 8 the expected value.
CacheReadback cacheReadback(const CacheReadbackRequest& request) {
    CacheReadback r;
    auto effective = setting(request.activitySettings, "CUR_MAX_CACHED_PROCESSES");
    if (!effective) {
        throw Failure("ActivityManager did not report the effective cached-process limit");
    }
    auto platformDefault = setting(request.activitySettings, "mCustomizedMaxCachedProcesses");
    if (!platformDefault) {
        throw Failure("ActivityManager did not report its default cached-process limit");
    }
    r.developerOverride = setting(request.activitySettings, "mOverrideMaxCachedProcesses");
    // A missing override is fine, but a negative one is refused, as is a negative default.
    if (*platformDefault < 0 || (r.developerOverride && *r.developerOverride < 0)) {
        throw Failure("ActivityManager reported an invalid default or developer override");
    }
    r.effective = *effective;
    r.platformDefault = *platformDefault;
    bool valid = false;
    std::optional<std::int32_t> configured;
    if (request.configured) {
        // Text that is no 32-bit number leaves this empty, so the default applies. A malformed
        // number in the dump throws instead.
        configured = parseI32(*request.configured, valid);
    }
    r.expected = r.developerOverride ? *r.developerOverride : (configured ? *configured : r.platformDefault);
    r.matches = r.effective == r.expected;
    return r;
}

Out catalogJson() {
    return OutObject{{"global", Out::strings(kGlobal)},
                     {"config", Out::strings(kConfig)},
                     {"packages", Out::strings(kPackages)},
                     {"search_and_assistant_packages", Out::strings(kSearchAndAssistant)}};
}

// Command words stay separate array elements, so nothing here has to join or quote them.
Out changesJson(const std::vector<Change>& changes) {
    OutArray out;
    for (const auto& c : changes) {
        out.push_back(OutObject{
            {"entry", entryJson(c.entry)}, {"tuned", c.tuned}, {"arguments", Out::strings(c.arguments)}});
    }
    return out;
}

Out previewJson(const Preview& p) {
    return OutObject{{"receipt", receiptJson(p.receipt)}, {"changes", changesJson(p.changes)}};
}

Out reconciliationJson(const Reconciliation& r) {
    return OutObject{{"changes", changesJson(r.changes)}, {"conflicts", Out::strings(r.conflicts)}};
}

Out cacheReadbackJson(const CacheReadback& r) {
    return OutObject{
        {"effective", std::int64_t(r.effective)},
        {"platform_default", std::int64_t(r.platformDefault)},
        {"developer_override", r.developerOverride ? Out(std::int64_t(*r.developerOverride)) : Out()},
        {"expected", std::int64_t(r.expected)},
        {"matches", r.matches}};
}

} // namespace obrisk::perfprobe::android_guest
