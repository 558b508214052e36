// Guest trim: the settings and packages a running emulator guest may have turned down,
// the receipt that makes every change reversible, and the plans built from it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json.h"

namespace obrisk::perfprobe::android_guest {

// The order is tied to kKindNames, which is indexed by these values.
enum class Kind { Global, Config, ConfigOverride, Package, Location, Sync, Bluetooth };
// Values index kCachedNames, so a new limit needs its text at the same position.
enum class CachedProcesses { Keep, Sixteen, Eight, Four };
enum class RequiredFeature { Location, AccountSync, Bluetooth, SearchAndAssistant };

// An empty value means none was recorded. Restoring a global or config entry then deletes the
// setting; the other kinds must have a value.
struct Entry {
    Kind kind = Kind::Global;
    std::string key;
    std::optional<std::string> value;
};

// For planning, an unset switch equals false; the two differ only in the JSON that is written.
struct Options {
    CachedProcesses cachedProcesses = CachedProcesses::Sixteen;
    bool keepAnimations = false;
    std::set<std::string> keepPackages;
    std::optional<bool> disableLocation;
    std::optional<bool> disableSync;
    std::optional<bool> disableSearchAndAssistant;
    std::optional<bool> disableBluetooth;
};

// Version and options depend on each other and are checked together by planReceipt.
struct Receipt {
    std::uint32_t version = 0;
    std::string avd;
    std::vector<Entry> entries;
    bool restored = false;
    std::optional<Options> options;
};

// In a restore plan the arguments carry the recorded value, while tuned still holds the trimmed
// one.
struct Change {
    Entry entry;
    std::string tuned;
    std::vector<std::string> arguments;
};

struct Request {
    std::string avd;
    bool restoring = false;
    Receipt receipt;
};

struct PreviewRequest {
    std::string avd;
    std::vector<Entry> observed;
    Options options;
    std::set<RequiredFeature> requiredFeatures;
};

struct Preview {
    Receipt receipt;
    std::vector<Change> changes;
};

struct ReconcileRequest {
    std::string avd;
    Receipt receipt;
    std::vector<Entry> observed;
};

// Conflicts hold keys whose current value is neither recorded nor tuned. Entries already tuned
// appear in neither list.
struct Reconciliation {
    std::vector<Change> changes;
    std::vector<std::string> conflicts;
};

struct CacheReadbackRequest {
    std::string activitySettings;
    std::optional<std::string> configured;
};

// Expected is the developer override if present, then a readable configured limit, then the
// platform default.
struct CacheReadback {
    std::int32_t effective = 0;
    std::int32_t platformDefault = 0;
    std::optional<std::int32_t> developerOverride;
    std::int32_t expected = 0;
    bool matches = false;
};

Request readRequest(const json::Value& value);
PreviewRequest readPreviewRequest(const json::Value& value);
ReconcileRequest readReconcileRequest(const json::Value& value);
CacheReadbackRequest readCacheReadbackRequest(const json::Value& value);

// Throws Failure for a receipt that breaks a rule. An empty result is valid, for example for a
// restored receipt that is not being restored again.
std::vector<Change> planReceipt(const std::string& avd, bool restoring, const Receipt& receipt);
std::vector<Change> plan(const Request& request);
Preview preview(const PreviewRequest& request);
Reconciliation reconcile(const ReconcileRequest& request);
CacheReadback cacheReadback(const CacheReadbackRequest& request);

json::Out catalogJson();
json::Out changesJson(const std::vector<Change>& changes);
json::Out previewJson(const Preview& preview);
json::Out reconciliationJson(const Reconciliation& reconciliation);
json::Out cacheReadbackJson(const CacheReadback& readback);

} // namespace obrisk::perfprobe::android_guest
