#pragma once

// What a person hid in one device's log: whole sources (a process name, or "system" for lines
// without one) and kinds of line (a source with the normalized key of a message). The store keeps
// a device's set in the settings under "logs.mutes.<device id>" as JSON text, so the mutes come
// back the next time the same device is shown.
//
//   LogMuteSet mutes;
//   mutes.processes.insert("backboardd");
//   mutes.patterns.insert({"Maps", LogNormalizer::normalize(message), message});
//   LogMuteStore(settings).save(mutes, "SIM-1");        // an empty set removes the entry
//   LogMuteSet again = LogMuteStore(settings).load("SIM-1");   // unreadable: an empty set
//
// Values; the store reports no errors. Light header: standard library only.

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace obrisk {

class Settings;

struct LogMuteSet {
    // Equal and ordered by source and key; the sample only shows the person what it hides.
    struct Pattern {
        std::string process;
        std::string key;
        std::string sample;

        bool operator==(const Pattern& other) const { return process == other.process && key == other.key; }
        bool operator<(const Pattern& other) const {
            return std::tie(process, key) < std::tie(other.process, other.key);
        }
    };

    std::set<std::string, std::less<>> processes;
    std::set<Pattern> patterns;

    bool isEmpty() const noexcept { return processes.empty() && patterns.empty(); }
    // {"processes":[...],"patterns":[{"process":..,"key":..,"sample":..}]}
    std::string toJSONText() const;
    // Throws when a member is missing or of another type.
    static LogMuteSet fromJSONText(std::string_view text);

    bool operator==(const LogMuteSet& other) const {
        return processes == other.processes && patterns.size() == other.patterns.size() &&
               std::equal(patterns.begin(), patterns.end(), other.patterns.begin(),
                          [](const Pattern& a, const Pattern& b) { return a == b && a.sample == b.sample; });
    }
};

class LogMuteStore {
public:
    static constexpr std::string_view keyPrefix = "logs.mutes.";

    explicit LogMuteStore(Settings& settings) : settings_(&settings) { }

    LogMuteSet load(std::string_view device) const;
    void save(const LogMuteSet& mutes, std::string_view device) const;

private:
    Settings* settings_;
};

} // namespace obrisk
