#pragma once

// The app's parts as the delegate makes and drives them: without any window for an agent
// (HeadlessParts), or with the stage window, its follower and modes and the device windows on Qt
// (WindowParts). Both run the app model and its agent control (AppModelParts); the
// windows read it through the shell's model.
//
// Main thread only.

#include "App/Shell/AppDelegate.h"
#include "App/Shell/TerminationSignal.h"
#include "App/ShellAreas/ShellModel.h"
#include "Runtime/Executors.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

class AppModelParts;
struct AndroidBackendOptions;
struct IPhoneBackendOptions;
class DeviceWindows;
class DevicesModel;
class MainExecutor;
class MainMenu;
class ModelDeviceList;
class MainMenuBar;
class WebPreviewMenu;
class QtAlertPresenter;
class QtMainExecutor;
class ReducedMotionWatch;
class SettingsWatch;
class PaneInteractionMonitor;
class PaneStackView;
class RootView;
class Settings;
class StageWindow;
class StatusMenu;
class WindowFollower;
class WindowModeController;
class WindowModeStore;

// What both ways of running share: the model, the settings, the SIGTERM and SIGINT watch and the quit steps.
class CommonParts : public AppShellParts {
public:
    CommonParts(MainExecutor& main, Settings& settings, AppModelParts& model, std::function<void()> endLoop);
    ~CommonParts() override;

    double phoneLongEdge() const override;
    void startRefreshing() override;
    void clearSelection() override;
    void startControlPlane() override;
    void checkForCrashSinceLastLaunch() override;
    void watchMainThread() override;
    void watchTermination(std::function<void()> request) override;
    bool keepRunningInMenuBar() const override;
    std::optional<std::string> selectedID() const override;
    bool isPoppedOut(const std::string& id) const override;
    void focusDevice(const std::string& id) override;
    void setStageVisible(bool visible) override;
    void setTerminating() override { }
    void refuseAgentCalls() override;
    boost::asio::awaitable<void> waitForDisconnectAll() override;
    boost::asio::awaitable<void> releaseLingering() override;
    boost::asio::awaitable<void> disconnectAll() override;
    boost::asio::awaitable<bool> closeAgentConnections() override;
    void terminateNow() override;
    void endProcessNow() override;

protected:
    MainExecutor& main_;
    Settings& settings_;
    AppModelParts& parts_;
    ShellModel model_;

private:
    std::function<void()> endLoop_;
    std::unique_ptr<TerminationSignal> termination_;
    std::unique_ptr<SettingsWatch> settingsWatch_;
    MainTask crashCheck_;
    Subscription stallWatch_;
    Subscription liveWatch_;
    std::optional<std::string> shownLive_; // the device last told live in the log
};

// An agent's app: nothing is ever shown. It runs the app model under agent control; when its
// control socket cannot be served it has nothing to do and quits at once rather than linger unseen.
class HeadlessParts final : public CommonParts {
public:
    using CommonParts::CommonParts;

    void makeStageWindow(ShellSize) override { }
    void orderStageWindow(Order) override { }
    void makeFollower() override { }
    void makeModeController() override { }
    void makeMenuBar() override { }
    void makeStatusMenu(std::function<void()>) override { }
    void rebuildMenuOnInventoryChange() override { }
    void makeDeviceWindows() override { }
    bool hasStageWindow() const override { return false; }
    void becomeRegularApp() override { }
    void activate() override { }
    void finishFollowIfHidden() override { }
    void hideWindows() override { }
    void modeWindowChanged() override { }
    void followAnimated() override { }
};

class WindowParts final : public CommonParts {
public:
    WindowParts(QtMainExecutor& main, Settings& settings, AppModelParts& model);
    ~WindowParts() override;

    // Makes the Android backends show their pictures as widgets, each with its own record of the
    // touches shown (AppModelParts::Options::android).
    static void showAndroid(MainExecutor& main, AndroidBackendOptions& android);
    // Makes the iPhone bridge's backends show their pictures as widgets.
    static void showIPhone(MainExecutor& main, IPhoneBackendOptions& iPhone);

    // The delegate the stage window's events go to; set before launching.
    void setDelegate(AppDelegate* delegate) { delegate_ = delegate; }
    // The control host's alerts: the menu bar is theirs to extend (the Help menu's allow-all item,
    // added once agent control runs). Set before launching.
    void setAlerts(QtAlertPresenter* alerts) { alerts_ = alerts; }
    StageWindow* stage() const { return stage_.get(); }

    void makeStageWindow(ShellSize content) override;
    void orderStageWindow(Order order) override;
    void makeFollower() override;
    void makeModeController() override;
    void makeMenuBar() override;
    void makeStatusMenu(std::function<void()> showWindow) override;
    void rebuildMenuOnInventoryChange() override;
    void makeDeviceWindows() override;
    bool hasStageWindow() const override { return stage_ != nullptr; }
    void becomeRegularApp() override { }
    void activate() override;
    void finishFollowIfHidden() override;
    void hideWindows() override;
    void modeWindowChanged() override;
    void followAnimated() override;

private:
    AppDelegate* delegate_ = nullptr;
    QtAlertPresenter* alerts_ = nullptr;
    std::unique_ptr<ModelDeviceList> deviceList_; // read by the stage's lists, so it goes after them
    std::unique_ptr<StageWindow> stage_;
    std::unique_ptr<WindowFollower> follower_;
    std::unique_ptr<WindowModeStore> modes_;
    std::unique_ptr<WindowModeController> modeController_;
    std::unique_ptr<DeviceWindows> deviceWindows_;
    class Presenter;
    std::shared_ptr<Presenter> presenter_; // the model's way to the device windows
    std::unique_ptr<StatusMenu> statusMenu_;
    std::unique_ptr<MainMenu> menu_;
    std::unique_ptr<MainMenuBar> menuBar_;
    std::unique_ptr<WebPreviewMenu> browserViewer_;
    Subscription inventoryWatch_;
    Subscription modeWatch_;
    Subscription pairWatch_; // the cards' pair switch follows the pair
    // The cards' and the tool rows' summaries follow their sources (the caches' total, the page
    // shown, the logs' count, the build, the network counts).
    std::vector<Subscription> summaryWatches_;
    RootView* root_ = nullptr; // the stage window's content
    PaneStackView* paneStack_ = nullptr; // the compact window's cards, owned by the root
    std::unique_ptr<PaneInteractionMonitor> paneMonitor_;
    std::unique_ptr<ReducedMotionWatch> motionWatch_; // the reduce-motion setting, read again on return
    std::vector<std::pair<std::string, std::string>> goRows_;
    struct Timers;
    std::unique_ptr<Timers> timers_;
    // The design overlays over the shown device's surface and the switches they draw from.
    struct Overlays;
    std::unique_ptr<Overlays> overlays_;
};

} // namespace obrisk
