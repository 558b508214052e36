/*
 * Answers the device list's questions from memory and notes most of its commands, so a test can
 * drive the list without devices. Assigning a field tells nobody, which lets a test change several
 * before one call to changed(). Calls that alter the search, the erase confirmation, the create
 * form or the selection update their field and then notify on their own. The other commands leave
 * the fields alone, so a test supplies their effects itself.
 */
#pragma once

// The device list's source held in plain fields: tests set what the list reads, call changed() as
// the app would after a change, and read back what the list asked for, by name, in `log`.

#include "App/Panels/Devices/DeviceListSource.h"

#include <algorithm>
#include <map>

namespace obrisk::test {

class FakeDeviceListSource : public DeviceListSource {
public:
    // Serves both targets() and workspaceTargets(), so the two cannot differ in a test.
    std::vector<DeviceTarget> rows;
    std::size_t hidden = 0;
    bool loaded = true;
    bool developer = true;
    std::optional<std::string> selected;
    std::set<std::string> live;
    std::map<std::string, std::string> links;
    std::set<std::string> agents;
    std::set<std::string> reconnecting;
    std::map<std::string, std::uint64_t> footprints;
    std::string searchText;
    std::int64_t focus = 0;
    std::map<std::string, std::string> phases;
    std::optional<std::string> error;
    std::optional<std::string> erasing;
    bool creating = false;
    std::map<std::string, std::string> profiles; // AVD name to tag
    Pair pairState;
    // Entries are kept in call order, mostly as a verb followed by the target's id, such as "boot
    // sim:1"; logged() needs the exact text.
    std::vector<std::string> log;

    bool logged(const std::string& entry) const {
        return std::find(log.begin(), log.end(), entry) != log.end();
    }

    void changed() {
        // Iterates over a copy because an observer may subscribe or drop a subscription while it
        // runs, which would alter the map under the loop. An observer dropped during a round can
        // therefore still be called in that round.
        auto copy = observers_;
        for (auto& [id, observer] : copy) {
            observer();
        }
    }

    Subscription observe(std::function<void()> changed) override {
        // Ids only count up, so ending an old subscription cannot remove a newer observer. The
        // returned subscription points back at this object, which must outlive it.
        std::uint64_t id = next_++;
        observers_[id] = std::move(changed);
        return Subscription([this, id] { observers_.erase(id); });
    }
    std::vector<DeviceTarget> targets() const override { return rows; }
    std::vector<DeviceTarget> workspaceTargets() const override { return rows; }
    std::size_t hiddenVirtualCount() const override { return hidden; }
    bool hasLoaded() const override { return loaded; }
    bool showsDeveloperTools() const override { return developer; }
    std::optional<std::string> selectedID() const override { return selected; }
    std::set<std::string> liveIDs() const override { return live; }
    std::optional<std::string> liveLink(const std::string& id) const override { return find(links, id); }
    bool hasAgent(const DeviceTarget& target) const override { return agents.contains(target.id); }
    bool isReconnecting(const std::string& id) const override { return reconnecting.contains(id); }
    std::optional<std::uint64_t> footprint(const std::string& id) const override {
        auto found = footprints.find(id);
        return found == footprints.end() ? std::nullopt : std::optional(found->second);
    }
    std::string search() const override { return searchText; }
    void setSearch(std::string text) override {
        // Stored before notifying, so that observers already read the new text; the other
        // notifying calls keep the same order.
        searchText = std::move(text);
        changed();
    }
    std::int64_t searchFocus() const override { return focus; }
    std::optional<std::string> fleetPhase(const std::string& id) const override { return find(phases, id); }
    std::optional<std::string> fleetError() const override { return error; }
    std::optional<std::string> confirmingErase() const override { return erasing; }
    void setConfirmingErase(std::optional<std::string> id) override {
        erasing = std::move(id);
        changed();
    }
    bool canManage(const DeviceTarget& target) const override {
        return target.kind == DeviceKind::simulator || target.kind == DeviceKind::emulator;
    }
    // Only recorded: the row's availability and its phase stay as they were until the test changes
    // them.
    void boot(const DeviceTarget& target) override { log.push_back("boot " + target.id); }
    void shutDown(const DeviceTarget& target) override { log.push_back("shutDown " + target.id); }
    // The log entry is written before the confirmation is cleared, so observers woken by the
    // clearing already find it.
    void erase(const DeviceTarget& target) override {
        log.push_back("erase " + target.id);
        setConfirmingErase(std::nullopt);
    }
    void restoreSlimServices(const DeviceTarget& target) override { log.push_back("restore " + target.id); }
    bool showsCreate() const override { return creating; }
    void showCreate() override {
        log.push_back("showCreate");
        creating = true;
        changed();
    }
    void emulatorProfileName(const std::string& avd, std::function<void(std::string)> done) override {
        // Replies before returning, so tests need no waiting. An AVD without an entry gives an
        // empty name.
        done(find(profiles, avd).value_or(""));
    }
    Pair pair() const override { return pairState; }
    void startPair() override { log.push_back("startPair"); }
    void stopPair() override { log.push_back("stopPair"); }
    void select(const DeviceTarget& target) override {
        log.push_back("select " + target.id);
        selected = target.id;
        changed();
    }
    // Leaves the developer field as it is; a test that wants the list to see the switch sets the
    // field and calls changed().
    void setDeveloperMode(bool on) override { log.push_back(on ? "developer on" : "developer off"); }
    void openFeedback() override { log.push_back("feedback"); }
    void showPerformance(const DeviceTarget& target) override { log.push_back("performance " + target.id); }
    void refresh(std::function<void()> done) override {
        log.push_back("refresh");
        // The callback is optional, and calling an empty std::function would throw. When given, it
        // runs at once, as if the refresh had already finished.
        if (done) {
            done();
        }
    }

private:
    // Returns a copy, and nullopt for a missing key, which keeps "no entry" apart from an entry
    // that is empty.
    static std::optional<std::string> find(const std::map<std::string, std::string>& map,
                                           const std::string& key) {
        auto found = map.find(key);
        return found == map.end() ? std::nullopt : std::optional(found->second);
    }
    std::map<std::uint64_t, std::function<void()>> observers_;
    std::uint64_t next_ = 0;
};

} // namespace obrisk::test
