#pragma once

// The records of guest trim: the receipt of what was changed inside an owned emulator's guest (kept
// as "obrisk-guest-trim.json" in its AVD folder and exchanged with perfprobe), with the settings it
// holds, the person's choices, the planned changes and the requests sent to perfprobe; and the pure
// readers that turn the guest's listings into setting values.
//
//   GuestTrimState receipt = GuestTrimState::decode(bytes);     // JSONDecodeError when malformed
//   std::string json = receipt.encoded();                        // keys in receipt order
//   auto scale = GuestTrimState::value(listing, "window_animation_scale");
//
// Readers never fail: output they cannot read exactly gives nothing.

#include "Runtime/JSONValue.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct GuestTrimState {
    enum class Kind { global, config, package, location, sync, bluetooth, configOverride };
    enum class CachedProcesses { keep, sixteen, eight, four };

    struct Entry {
        Kind kind = Kind::global;
        std::string key;
        std::optional<std::string> value; // none: the guest had no value

        JSONValue toJSON() const;
        static Entry fromJSON(const JSONValue& value);
        bool operator==(const Entry&) const = default;
    };

    struct Options {
        CachedProcesses cachedProcesses = CachedProcesses::sixteen;
        bool keepAnimations = false;
        std::set<std::string> keepPackages;
        std::optional<bool> disableLocation;
        std::optional<bool> disableSync;
        std::optional<bool> disableSearchAndAssistant;
        std::optional<bool> disableBluetooth;

        JSONValue toJSON() const;
        static Options fromJSON(const JSONValue& value);
        bool operator==(const Options&) const = default;
    };

    struct Change {
        Entry entry; // the setting and its value before trimming
        std::string tuned;
        std::vector<std::string> arguments; // the guest command that applies `tuned`

        static Change fromJSON(const JSONValue& value);
        // The guest shows the recorded value or already the tuned one.
        bool acceptsCurrent(const std::optional<std::string>& current) const;
        bool operator==(const Change&) const = default;
    };

    struct Plan;
    struct Preview;

    struct Catalog {
        std::vector<std::string> global;
        std::vector<std::string> config;
        std::vector<std::string> packages;
        std::vector<std::string> searchAndAssistantPackages;

        static Catalog fromJSON(const JSONValue& value);
    };

    struct Status {
        std::vector<std::string> packages;
        bool hasActiveReceipt = false;
        bool operator==(const Status&) const = default;
    };

    std::int64_t version = 0;
    std::string avd;
    std::vector<Entry> entries; // in capture order
    std::optional<bool> restored;
    std::optional<Options> options;

    bool operator==(const GuestTrimState&) const = default;

    static GuestTrimState fromJSON(const JSONValue& value);
    // The receipt as a JSON value (keys sorted, as every request to perfprobe is written).
    JSONValue toJSON() const;
    // A member that must be a list of texts; JSONDecodeError otherwise.
    static std::vector<std::string> textList(const JSONValue& object, std::string_view key);
    static GuestTrimState decode(std::string_view bytes);
    // Compact JSON, keys in the order version, avd, entries, restored, options; absent ones left out.
    std::string encoded() const;

    // The text after "<key>=" on the first line of a "key=value" listing that begins so.
    static std::optional<std::string> value(std::string_view listing, std::string_view key);
    // The owner user's enabled-state number ("0" to "4") of `package` in its check-in dump.
    static std::optional<std::string> packageState(std::string_view dump, std::string_view package);
    // The owner user's account auto-sync switch, "true" or "false", in the content service dump.
    static std::optional<std::string> ownerSyncState(std::string_view dump);
    // The Bluetooth switch, "true" or "false", when the manager's dump agrees with the saved setting.
    static std::optional<std::string> bluetoothState(std::string_view dump, std::string_view persisted);
};

struct GuestTrimState::Plan {
    GuestTrimState receipt;
    std::vector<Change> changes; // in the order they are applied

    static Plan fromJSON(const JSONValue& value);
    // The changes that really change something: the entry had no value, or a value other than tuned.
    std::vector<Change> edits() const;
    bool operator==(const Plan&) const = default;
};

// What the person saw before a change: the plan made for one serial over the receipt then on disk.
struct GuestTrimState::Preview {
    std::string serial;
    std::optional<GuestTrimState> previous;
    Plan plan;
    bool operator==(const Preview&) const = default;
};

std::string_view rawValue(GuestTrimState::Kind kind);
std::string_view rawValue(GuestTrimState::CachedProcesses limit);

} // namespace obrisk
