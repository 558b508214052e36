/*
 * Answers each read from a field and turns a command into a note, a field change or both. Many
 * commands that change a field end in changed(), which runs the callbacks registered through
 * observe(); some setters store silently, and other commands are just noted and leave the state to
 * the test. Setting a field directly notifies nobody, so a test that wants views to refresh calls
 * changed() afterwards. Device windows take the longest path: bringBack() may release the window,
 * which clears its state and calls closeWindow before observers are told.
 */
#pragma once

// The app model as the shell sees it, every area at once, held in plain fields. Commands that
// change what the shell reads do so the simple way the app model does (select shows the device as
// connecting, bringBack closes the window, ...), so views and menus can be driven end to end; every
// command is also named to note(). The shell's tests set its fields directly and pass it where a
// view takes one area or all of them (ShellModel); the app runs on DevicesShellModel.

#include "App/Model/CaptureTool.h"
#include "App/Model/OpenURLText.h"
#include "App/ShellAreas/ShellAgents.h"
#include "App/ShellAreas/ShellDeviceCommands.h"
#include "App/ShellAreas/ShellDeviceWindows.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellLivePanel.h"
#include "App/ShellAreas/ShellModel.h"
#include "App/ShellAreas/ShellPair.h"
#include "App/ShellAreas/ShellPicture.h"
#include "App/ShellAreas/ShellStage.h"
#include "App/ShellAreas/ShellTools.h"
#include "Runtime/Clock.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace obrisk {

// One object implements all the areas, so a command from one area is visible at once through the
// reads of another: select() of the inventory also changes the phase that the stage reports.
class PlainShellModel : public ShellInventory,
                        public ShellStage,
                        public ShellPicture,
                        public ShellDeviceWindows,
                        public ShellDeviceCommands,
                        public ShellLivePanel,
                        public ShellTools,
                        public ShellAgents,
                        public ShellPair {
public:
    PlainShellModel() = default;
    // Not copyable: a Subscription made by observe() holds a pointer to this very object, and a
    // copy would carry the callbacks without owning those subscriptions.
    PlainShellModel(const PlainShellModel&) = delete;
    PlainShellModel& operator=(const PlainShellModel&) = delete;
    virtual ~PlainShellModel() = default;

    // Every area, for the views that take them all.
    operator ShellModel() {
        // The same object fills every place, once for each area it derives from, so all the areas
        // share its state.
        return ShellModel{*this, *this, *this, *this, *this, *this, *this, *this, *this};
    }

    // --- Fields a test sets -------------------------------------------------------------------------
    std::vector<shell::DeviceTarget> rows;
    // An id, not a row: nothing checks that it occurs in rows, and deviceName() falls back to the
    // id when it does not.
    std::optional<std::string> selected;
    // Kept apart from live: adding an id to live does not change the phase. A test that wants a
    // connected device sets both, or calls select() after filling live.
    shell::ConnectionPhase shownPhase;
    std::set<std::string> live;
    bool choosing = false;
    std::optional<std::string> noticeText;
    std::optional<std::string> androidIssueText;
    bool crashPending = false;
    std::optional<std::string> installing;
    std::optional<shell::StaleClaim> stale;
    // What releaseStaleClaim() answers, whichever claim it is given; empty unless a test sets it.
    std::optional<std::string> staleReleaseError;
    // Ids whose input was taken over. The question about the selected device is answered from this
    // set as well.
    std::set<std::string> takeovers;
    // An id that is absent is not reconnecting.
    std::map<std::string, shell::SessionReconnect> reconnects;
    std::map<shell::ControlFeature, std::string> unsupported; // absent: offered
    std::map<std::string, std::string> links;
    std::map<std::string, std::chrono::system_clock::time_point> liveStarts;
    std::set<std::string> reconnectingLive;
    std::string diagnosticsText;
    bool infoShown = false;
    double longEdge = 780;
    bool fills = true; // the full window's picture fills its centre column
    std::optional<ShellSize> picture;
    std::optional<ShellSize> points; // the picture in the device's points; none: the picture's own size
    std::optional<ShellSize> shownPicture; // what the surface presents
    CaptureTool captureTool;
    std::uint64_t generation = 0;
    bool stageVisible = true;
    bool devicesShown = true;
    bool frameShown = true;
    bool touchesShown = false;
    bool urlEntry = false;
    // Holds the ids of separate windows, the one that is key and the lost ones.
    // releaseDeviceWindow() clears an id from all three.
    shell::PoppedOut popped;
    bool canOpenWindow = false;
    std::set<shell::HardwareButton> pressable;
    std::set<std::string> gestures;
    bool rotatable = false;
    bool shakable = false;
    bool reconnectable = false;
    std::map<std::string, std::chrono::system_clock::time_point> recordings;
    // May be pointed at a test's own clock for fixed times. It must not be null, as clock() and
    // toggleRecording() dereference it, and the clock is not owned here.
    Clock* wallClock = &Clock::live(); // stamps recordings; the views' timers read it
    bool managedPlatform = false;
    bool inspecting = false;
    bool liveShown = false;
    bool slowStream = false;
    // Not owned, so the test keeps the object alive as long as views may read it.
    LiveStatus* liveModel = nullptr; // the live status the panel reads; none: no readings
    bool readingsOpen = false; // the live panel asked for its readings
    bool studioRecording = false;
    std::set<std::string> managed; // ids the fleet can boot and shut down
    std::map<std::string, shell::AgentActivity> activities;
    std::map<std::string, shell::LeaseState> leases;
    std::map<std::string, shell::AgentCall> calls;
    std::vector<shell::GrantRequest> prompts;
    bool agentSource = false;
    bool allVirtual = false;
    shell::PairState pairState;
    bool canSwitchPair = false;
    bool hiddenDevices = false;
    // When false, bringBack() leaves the window popped out, so a test can look at the time between
    // the request and the release.
    bool releaseLiveOnBringBack = true;

    std::vector<std::string> openedURLs; // as handed to the device
    // One entry per drop, holding all files of that drop.
    std::vector<std::vector<std::string>> drops;
    bool dropResult = true;

    // Tells the observers, as the real model does after a change.
    void changed() {
        // Works on a copy because an observer may subscribe or drop its subscription while it
        // runs, which would alter the map under the loop. An observer added during the round waits
        // for the next one, and one removed during it may still be called once.
        auto copy = observers_;
        for (auto& [id, observer] : copy) {
            observer();
        }
    }

    // --- The areas --------------------------------------------------------------------------------------
    Subscription observe(std::function<void()> changed) override {
        // The parameter named changed hides the method of that name in here. Ids count up and are
        // not reused, so an old subscription cannot remove a newer observer.
        std::uint64_t id = next_++;
        observers_[id] = std::move(changed);
        // The removal captures this, so the model has to be alive when it runs. Erasing an id that
        // is already gone does nothing.
        return Subscription([this, id] { observers_.erase(id); });
    }

    std::vector<shell::DeviceTarget> targets() const override { return rows; }
    // All three lists are the same rows, so the order of rows is also the order in which devices
    // are switched.
    std::vector<shell::DeviceTarget> workspaceTargets() const override { return rows; }
    std::vector<shell::DeviceTarget> switchOrder() const override { return rows; }
    std::optional<std::string> selectedID() const override { return selected; }
    // Stores the id alone: no note, no phase change and no call to the observers, unlike select().
    void setSelectedID(std::optional<std::string> id) override { selected = std::move(id); }
    // Sets the selection and the phase before telling anyone, so an observer does not see the new
    // device with the old phase. With live holding sim:1, selecting sim:1 shows live and selecting
    // sim:0 shows connecting, which stays until something else sets the phase.
    void select(const shell::DeviceTarget& target) override {
        note("select " + target.id);
        selected = target.id;
        shownPhase =
            live.contains(target.id) ? shell::ConnectionPhase::live() : shell::ConnectionPhase::connecting();
        changed();
    }
    std::string deviceName(const std::string& id) const override {
        std::optional<shell::DeviceTarget> row = target(id);
        return row ? row->name : id;
    }
    bool hasHiddenDevices() const override { return hiddenDevices; }
    void showHiddenDevices() override { note("showHiddenDevices"); }

    shell::ConnectionPhase phase() const override { return shownPhase; }
    void setPhase(shell::ConnectionPhase phase) override {
        shownPhase = std::move(phase);
        changed();
    }
    std::set<std::string> liveIDs() const override { return live; }
    bool isChoosingDevice() const override { return choosing; }
    std::optional<std::string> notice() const override { return noticeText; }
    std::optional<std::string> androidIssue() const override { return androidIssueText; }
    // The notice itself stays in noticeText; a test clears it when it needs to.
    void clearNoticeSoon() override { note("clearNoticeSoon"); }
    bool crashNoticePending() const override { return crashPending; }
    void dismissCrashNotice() override {
        note("dismissCrashNotice");
        crashPending = false;
        changed();
    }
    std::optional<std::string> installingFile() const override { return installing; }
    std::optional<shell::StaleClaim> staleClaim() const override { return stale; }
    void setStaleClaim(std::optional<shell::StaleClaim> claim) override {
        stale = std::move(claim);
        changed();
    }
    // Writes the resource and process id to the note and leaves stale as it is; removing the claim
    // is a separate call to setStaleClaim().
    std::optional<std::string> releaseStaleClaim(const shell::StaleClaim& claim) override {
        note("releaseStaleClaim " + claim.resource + " " + std::to_string(claim.pid));
        return staleReleaseError;
    }
    bool simulatorInputTakenOver() const override { return selected && takeovers.contains(*selected); }
    std::set<std::string> inputTakeovers() const override { return takeovers; }
    // Without an id the note says selected in its place. The set of takeovers is unchanged.
    void takeBackSimulatorInput(std::optional<std::string> id) override {
        note("takeBack " + id.value_or("selected"));
    }
    void recheckSimulatorInput(std::optional<std::string> id) override {
        note("checkAgain " + id.value_or("selected"));
    }
    // Empty both for no id and for an id without an entry.
    std::optional<shell::SessionReconnect>
    reconnectStatus(const std::optional<std::string>& id) const override {
        if (!id) {
            return std::nullopt;
        }
        auto found = reconnects.find(*id);
        return found == reconnects.end() ? std::nullopt : std::optional(found->second);
    }
    // Removes the entry before notifying, so a view that reads the status again finds none.
    void stopReconnectingByPerson(const std::string& id) override {
        note("stopReconnecting " + id);
        reconnects.erase(id);
        changed();
    }
    // An empty answer means the feature is offered. Without a live, selected device every feature
    // gets the same reason, whatever unsupported contains.
    std::optional<std::string> unsupportedReason(shell::ControlFeature feature) const override {
        if (!isLive() || !selected) {
            return std::string("Connect a device first.");
        }
        auto found = unsupported.find(feature);
        return found == unsupported.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::string> liveLinkName(const std::string& id) const override {
        auto found = links.find(id);
        return found == links.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::chrono::system_clock::time_point> liveSince(const std::string& id) const override {
        auto found = liveStarts.find(id);
        return found == liveStarts.end() ? std::nullopt : std::optional(found->second);
    }
    // A const method can hand out a changeable clock because the field is a pointer.
    Clock& clock() const override { return *wallClock; }
    bool liveIsReconnecting(const std::string& id) const override { return reconnectingLive.contains(id); }
    std::string liveDiagnostics() override { return diagnosticsText; }
    // Swaps the live panel for the device info; both flags are set before the single notification.
    void showDeviceInfo() override {
        liveShown = false;
        infoShown = true;
        changed();
    }
    void focus(const std::string& id) override { note("focus " + id); }

    double phoneLongEdge() const override { return longEdge; }
    bool fillsColumn() const override { return fills; }
    std::optional<ShellSize> pictureSize() const override { return picture; }
    // Falls back to the picture size when no point size is set, and is empty when neither is. With
    // a picture of 1170 by 2532 and points of 390 by 844 it answers the points.
    std::optional<ShellSize> pointSize() const override { return points ? points : picture; }
    std::optional<ShellSize> currentPicture() const override { return shownPicture; }
    // Does not notify, so a view that reports its size while handling a change does not start
    // another round.
    void setPictureSize(ShellSize size) override { picture = size; }
    std::uint64_t surfaceGeneration() const override { return generation; }
    bool isStageVisible() const override { return stageVisible; }
    void setIsStageVisible(bool visible) override { stageVisible = visible; }
    bool showsDevices() const override { return devicesShown; }
    // Notifies even when the value stays the same, as do the similar setters below.
    void setShowsDevices(bool shown) override {
        devicesShown = shown;
        changed();
    }
    void moveSearchFocus() override { note("searchFocus"); }
    bool showsDeviceFrame() const override { return frameShown; }
    void setShowsDeviceFrame(bool shown) override {
        frameShown = shown;
        changed();
    }
    bool showsTouches() const override { return touchesShown; }
    void setShowsTouches(bool shown) override {
        touchesShown = shown;
        changed();
    }
    bool showsURLEntry() const override { return urlEntry; }
    void setShowsURLEntry(bool shown) override {
        urlEntry = shown;
        changed();
    }
    // Closes the field, then opens what was typed when it reads as a URL (the whole address is
    // one argument for the device), with the notice of either outcome.
    void openURL(const std::string& typed) override {
        // The field closes whatever was typed, including text that turns out not to be a URL.
        urlEntry = false;
        std::string text(text::trim(typed));
        // Blank input just closes the field: nothing is opened and an earlier notice stays.
        if (!text.empty()) {
            if (std::optional<std::string> url = OpenURLText::parse(text)) {
                // The parsed form is recorded as what reaches the device, while the notice is made
                // from the trimmed text the person typed.
                openedURLs.push_back(*url);
                noticeText = OpenURLText::opened(text);
            } else {
                noticeText = std::string(OpenURLText::notAURL);
            }
        }
        changed();
    }
    bool install(const std::vector<std::string>& droppedFiles) override {
        // Recorded even when dropResult makes the call answer false, so a test can check a refused
        // drop too.
        drops.push_back(droppedFiles);
        return dropResult;
    }
    // std::to_string writes six decimals, so a factor of 1.25 is noted as zoom 1.250000.
    void zoom(double factor) override { note("zoom " + std::to_string(factor)); }
    void actualSize() override { note("actualSize"); }
    void fitToScreen() override { note("fitToScreen"); }
    // Counts the calls and ignores which device was meant.
    void refreshOrientation(const std::optional<std::string>&) override { ++orientationReads; }
    int orientationReads = 0;

    shell::PoppedOut poppedOut() const override { return popped; }
    // True when the selected device is live and has its own window. An open window of some other
    // device does not count.
    bool selectedIsPoppedOut() const override {
        return isLive() && selected && popped.ids.contains(*selected);
    }
    // Names the key window's device only if it is live and differs from the selection. With sim:a
    // selected and sim:b live and key, the answer is sim:b; with sim:a itself key it is empty, and
    // the selected device applies.
    std::optional<std::string> poppedOutKeyID() const override {
        if (popped.key && popped.key != selected && live.contains(*popped.key)) {
            return popped.key;
        }
        return std::nullopt;
    }
    bool canOpenSelectedInWindow() const override { return canOpenWindow; }
    // The ids form a set, so opening the same window twice leaves one entry. The window is not
    // made key here; that arrives through deviceWindowBecameKey().
    void openDeviceWindow(const std::string& id) override {
        note("openDeviceWindow " + id);
        popped.ids.insert(id);
        changed();
    }
    // Leads to two notes when the window is released at once, bringBack and then
    // releaseDeviceWindow. Observers hear of it after the window is gone.
    void bringBack(const std::string& id) override {
        note("bringBack " + id);
        if (releaseLiveOnBringBack) {
            releaseDeviceWindow(id);
        }
        changed();
    }
    // Clears the state first and closes the window last, so a callback that reads poppedOut()
    // already finds the id gone. It does not notify observers by itself; bringBack() does that
    // after it returns.
    void releaseDeviceWindow(const std::string& id) override {
        note("releaseDeviceWindow " + id);
        popped.ids.erase(id);
        popped.lost.erase(id);
        if (popped.key == id) {
            popped.key.reset();
        }
        // Optional: without a presenter the release changes just the fields.
        if (closeWindow) {
            closeWindow(id);
        }
    }
    void returnToMainWindow(const std::string& id) override { note("returnToMainWindow " + id); }
    void deviceWindowBecameKey(const std::string& id) override {
        popped.key = id;
        note("becameKey " + id);
    }
    // Clears the key only if this window still holds it. When focus moves from one window to
    // another and the new one reports first, the late report of the old one must not erase it.
    void deviceWindowResignedKey(const std::string& id) override {
        if (popped.key == id) {
            popped.key.reset();
        }
    }
    // The presenter's close, as the real model calls it when it releases a window.
    std::function<void(const std::string&)> closeWindow;

    // A button in the set still needs a live device. The gesture, rotate and shake questions below
    // read their fields alone.
    bool canPress(shell::HardwareButton button) const override {
        return isLive() && pressable.contains(button);
    }
    // Notes the button as its enum number, followed by the id when one is given. Whether the
    // button can be pressed is not checked here; callers ask canPress().
    void press(shell::HardwareButton button, std::optional<std::string> id) override {
        note("press " + std::to_string(static_cast<int>(button)) + (id ? " " + *id : ""));
    }
    bool canPerformSystemGesture(const std::string& name) const override { return gestures.contains(name); }
    void performSystemGesture(const std::string& name) override { note("gesture " + name); }
    bool canRotate() const override { return rotatable; }
    void rotate(bool clockwise) override { note(clockwise ? "rotate right" : "rotate left"); }
    void setPortrait() override { note("portrait"); }
    bool canShake() const override { return shakable; }
    void shake() override { note("shake"); }
    bool canReconnect() const override { return reconnectable; }
    void reconnectCurrent() override { note("reconnect"); }
    void saveScreenshot(const std::string& id) override { note("saveScreenshot " + id); }
    void copyScreenshot() override { note("copyScreenshot"); }
    // Hands out the field itself, so changes made through the reference remain in the model.
    CaptureTool& capture() override { return captureTool; }
    bool isRecording(const std::optional<std::string>& id) const override {
        return id && recordings.contains(*id);
    }
    // Empty for no id and for a device that is not recording, so the lookup at the end always
    // finds its entry.
    std::optional<std::chrono::system_clock::time_point>
    recordingStarted(const std::optional<std::string>& id) const override {
        if (!id || !recordings.contains(*id)) {
            return std::nullopt;
        }
        return recordings.at(*id);
    }
    void toggleRecording() override {
        note("toggleRecording");
        // Acts on the selected device. Without a selection the command is still noted and
        // observers are told, but no recording changes.
        if (selected) {
            if (recordings.contains(*selected)) {
                recordings.erase(*selected);
            } else {
                // Stamped with the model's clock, so a test with its own clock knows the exact
                // start. A recording stopped and started again gets a new time.
                recordings[*selected] = wallClock->wallNow();
            }
        }
        changed();
    }
    void pasteAsTyping() override { note("pasteAsTyping"); }
    bool hasManagedPlatform() const override { return managedPlatform; }
    void chooseAppToInstall() override { note("chooseAppToInstall"); }
    void disconnectSelected() override { note("disconnectSelected"); }
    void disconnectAllForUser() override { note("disconnectAllForUser"); }
    void openFeedback() override { note("openFeedback"); }

    // The one store that menus and views share. Changes made through it do not run this model's
    // observers.
    PaneStore& panes() override { return panes_; }
    // Writes the same flag that panes() exposes, and notifies as well; setting the flag directly
    // skips both the note and the notification.
    void setDeveloperMode(bool on) override {
        note(on ? "developerMode on" : "developerMode off");
        panes_.showsDeveloperTools.set(on);
        changed();
    }
    bool isInspecting() const override { return inspecting; }
    void toggleInspect() override {
        note("toggleInspect");
        inspecting = !inspecting;
        changed();
    }
    void reloadInspector() override { note("reloadInspector"); }
    bool liveStatusShown() const override { return liveShown; }
    void setLiveStatusShown(bool shown) override {
        liveShown = shown;
        changed();
    }
    bool streamIsSlow() const override { return slowStream; }
    // Null when no live status is set, so a caller has to check before reading.
    LiveStatus* liveStatusModel() override { return liveModel; }
    void followLiveReadings(bool open) override { readingsOpen = open; }
    bool isStudioRecording() const override { return studioRecording; }
    // Noted alone: studioRecording keeps its value until a test changes it.
    void toggleStudioRecording() override { note("studio"); }
    bool fleetCanManage(const shell::DeviceTarget& target) const override {
        return managed.contains(target.id);
    }
    // Picks the word from the availability of the target passed in, not from rows: a ready device
    // is noted as shutDown, any other as boot. The availability itself does not change.
    void bootOrShutDown(const shell::DeviceTarget& target) override {
        note((target.availability.isReady() ? "shutDown " : "boot ") + target.id);
    }
    void confirmErase(const std::string& id) override { note("confirmErase " + id); }
    void showNewDeviceForm() override { note("newDevice"); }

    // Empty for no target and for a target without an activity, so the lookup at the end cannot
    // fail.
    std::optional<shell::AgentActivity>
    agentActivity(const std::optional<shell::DeviceTarget>& target) const override {
        if (!target || !activities.contains(target->id)) {
            return std::nullopt;
        }
        return activities.at(target->id);
    }
    std::optional<shell::LeaseState> leaseState(const shell::DeviceTarget& target) const override {
        auto found = leases.find(target.id);
        return found == leases.end() ? std::nullopt : std::optional(found->second);
    }
    // The second argument is ignored: the answer depends on the target's id alone.
    std::optional<shell::AgentCall> lastAgentCall(const shell::DeviceTarget& target,
                                                  const std::optional<std::string>&) const override {
        auto found = calls.find(target.id);
        return found == calls.end() ? std::nullopt : std::optional(found->second);
    }
    // Names the device of the activity. The entry in activities stays, so a test that expects the
    // agent to be gone removes it.
    void stopAgent(const shell::AgentActivity& activity) override { note("stopAgent " + activity.device); }
    std::vector<shell::GrantRequest> grantRequests() const override { return prompts; }
    void answer(const shell::GrantRequest& request, bool allowed) override {
        note(std::string(allowed ? "allow " : "deny ") + request.id);
        // Drops every prompt with this id before notifying, so views that ask again no longer see
        // the answered request.
        std::erase_if(prompts, [&](const shell::GrantRequest& r) { return r.id == request.id; });
        changed();
    }
    bool hasAgentSource() const override { return agentSource; }
    bool agentsMayUseAllVirtualDevices() const override { return allVirtual; }
    // Flips the field without a note or a notification; a test reads the result from allVirtual.
    void toggleAgentsMayUseAllVirtualDevices() override { allVirtual = !allVirtual; }

    shell::PairState state() const override { return pairState; }
    // Starting and stopping leave pairState alone, so a test sets the phase it wants to see next.
    void startPair() override { note("startPair"); }
    void stopPair() override { note("stopPair"); }
    bool canSwitchPairDevice() const override { return canSwitchPair; }
    void switchPairDevice() override { note("switchPair"); }

protected:
    // Every command, by name with its argument ("select sim:A", "press home"): nothing by default.
    virtual void note(std::string command) { (void)command; }

private:
    PaneStore panes_;
    // Ordered by id, so observers run in the order in which they subscribed.
    std::map<std::uint64_t, std::function<void()>> observers_;
    std::uint64_t next_ = 1;
};

} // namespace obrisk
