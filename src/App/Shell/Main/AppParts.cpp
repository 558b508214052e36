#include "App/Shell/Main/AppParts.h"

#include "App/Android/AndroidBackendMakers.h"
#include "App/Android/Views/AndroidWidgetView.h"
#include "App/Android/Views/EmulatorWidgetView.h"
#include "App/Control/AgentControl.h"
#include "App/Control/ControlLaunch.h"
#include "App/Control/ControlPlane.h"
#include "App/Control/Views/AgentPanelView.h"
#include "App/Control/Views/QtAlertPresenter.h"
#include "App/Feedback/AppVersion.h"
#include "App/Feedback/Views/ReportSheetView.h"
#include "App/Kit/DeviceDialog.h"
#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/WidgetSurface.h"
#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Feedback/FeedbackModel.h"
#include "App/Model/Install/InstallModel.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Model/Shown/ShownDeviceParts.h"
#include "App/Panels/AppData/Views/AppDataPanel.h"
#include "App/Panels/Apps/Views/AppsPanel.h"
#include "App/Panels/Build/Views/BuildPanel.h"
#include "App/Panels/Caches/CachesTool.h"
#include "App/Panels/Caches/Views/CachesPanel.h"
#include "App/Panels/Crashes/CrashReportsModel.h"
#include "App/Panels/Crashes/Views/CrashReportsPanel.h"
#include "App/Panels/DeviceState/Views/ConditionsPanel.h"
#include "App/Panels/DeviceState/Views/QualityControl.h"
#include "App/Panels/DeviceState/Views/StatePanel.h"
#include "App/Panels/Devices/Views/ConnectDeviceSheet.h"
#include "App/Panels/Devices/Views/DevicesPanel.h"
#include "App/Panels/Inspector/InspectorTool.h"
#include "App/Panels/Inspector/Views/InspectorOverlay.h"
#include "App/Panels/Inspector/Views/InspectorPanel.h"
#include "App/Panels/Inspector/Views/QtInspectInput.h"
#include "App/Panels/LiveMetrics/LiveMetricsParts.h"
#include "App/Panels/LiveMetrics/Views/LiveMetricsPanel.h"
#include "App/Panels/Logs/LogsTool.h"
#include "App/Panels/Logs/Views/LogsPanel.h"
#include "App/Panels/Network/NetworkTool.h"
#include "App/Panels/Network/Views/NetworkPanel.h"
#include "App/Panels/Network/Views/SkarvoLinks.h"
#include "App/Panels/Saved/SavedTool.h"
#include "App/Panels/Saved/Views/SavedPanel.h"
#include "App/Panels/Tune/TuneParts.h"
#include "App/Panels/Tune/Views/PerformanceTunePanel.h"
#include "App/Panels/Web/Views/WebPanel.h"
#include "App/Panels/Web/Views/WebPresenceWatch.h"
#include "App/Panels/Web/WebTool.h"
#include "App/Panes/PaneEngagement.h"
#include "App/Panes/PaneSummary.h"
#include "App/Panes/Views/PaneInteractionMonitor.h"
#include "App/Panes/Views/PaneStackView.h"
#include "App/Shell/AppUpdates.h"
#include "App/Shell/Main/AppModelParts.h"
#include "App/Shell/Main/ModelDeviceList.h"
#include "App/Shell/Main/ModelStatusSheets.h"
#include "App/Shell/ViewModel/DevicesShellModel.h"
#include "App/Shell/ViewModel/MainMenu.h"
#include "App/Shell/ViewModel/StageFollow.h"
#include "App/Shell/Views/DeviceActionBar.h"
#include "App/Shell/Views/DeviceWindows.h"
#include "App/Shell/Views/FullGroupPane.h"
#include "App/Shell/Views/FullWindowColumns.h"
#include "App/Shell/Views/MainMenuBar.h"
#include "App/Shell/Views/PhoneStage.h"
#include "App/Shell/Views/ReducedMotionWatch.h"
#include "App/Shell/Views/RootView.h"
#include "App/Shell/Views/StageWindow.h"
#include "App/Shell/Views/StatusMenu.h"
#include "App/Shell/Views/SurfaceMount.h"
#include "App/ShellAreas/ShellDeviceWindows.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellPicture.h"
#include "App/ShellAreas/ShellStage.h"
#include "App/Stage/WindowFollower.h"
#include "App/Stage/WindowMode.h"
#include "App/Status/LiveStatusFollower.h"
#include "App/Studio/Overlay/StudioOverlaySource.h"
#include "App/Studio/OverlayViews/StudioOverlayHost.h"
#include "App/Studio/StudioModel.h"
#include "App/Studio/StudioOverlayFeed.h"
#include "App/Studio/Views/CaptureThumbnailPanel.h"
#include "App/Studio/Views/EditorWindow.h"
#include "App/Studio/Views/ScreenFinder.h"
#include "App/Studio/Views/StillFramer.h"
#include "App/Studio/Views/StudioPanel.h"
#include "App/Studio/Views/StudioPictures.h"
#include "App/Studio/Views/VideoExport.h"
#include "App/Web/ModelDirectory.h"
#include "App/Web/Views/WebPreviewMenu.h"
#include "App/iPhone/Views/IPhoneWidgetView.h"
#include "DeviceManagement/AndroidPlatformTools.h"
#include "Devices/Common/Metrics.h"
#include "Devices/Contract/TouchFeedbackChannel.h"
#include "Runtime/Log.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"
#include "Runtime/Settings.h"
#include "Runtime/SettingsWatch.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include <chrono>

namespace obrisk {

namespace appparts_detail {

// How often the follower looks at the picture while a device is live.
constexpr int followerProbeMilliseconds = 100;

} // namespace appparts_detail

CommonParts::CommonParts(MainExecutor& main, Settings& settings, AppModelParts& model,
                         std::function<void()> endLoop)
    : main_(main), settings_(settings), parts_(model), model_(model.shell().areas()),
      endLoop_(std::move(endLoop)) {
    // Studio records the picture the device views show.
    StudioModel::shared().setLocator(studioScreenLocator());
    StudioModel::shared().setExporter(VideoExport::exportClip);
    // In a self-test run the clip editor, the dialogs and the device windows open behind the person's
    // windows and leave them the keyboard.
    EditorWindow::setSelfTest(AppFocus::isSelfTest());
    DeviceDialog::setSelfTest(AppFocus::isSelfTest());
    DeviceWindows::setSelfTest(AppFocus::isSelfTest());
    // A stopped clip shows its poster in the capture thumbnail, whose edit opens the clip editor.
    StudioModel::shared().setClipServices(
        {.poster = [](const CaptureProject& clip) -> std::optional<RasterImage> {
             std::optional<QImage> picture = VideoExport::poster(clip);
             return picture ? std::optional<RasterImage>(rasterOf(*picture)) : std::nullopt;
         },
         .edit =
             [main = main_.executor()](const CaptureProject& clip) {
                 EditorWindow::show(clip, EditorWindow::movieModels(main));
             }});
    StudioModel::shared().setStillServices({.frame = StillFramer::frame,
                                            .png = StillFramer::png,
                                            .reveal = QtReportSheetPlatform::showInFileManager});
    // The log says when a device's picture goes live on the stage, once per device shown.
    liveWatch_ = model_.inventory.observe([this] {
        std::optional<std::string> live =
            model_.stage.isLive() ? model_.inventory.selectedID() : std::nullopt;
        if (live != shownLive_) {
            shownLive_ = live;
            if (live) {
                logMessage(LogLevel::notice, "app",
                           "Showing " + model_.inventory.deviceName(*live) + " live");
            }
        }
    });
}

CommonParts::~CommonParts() {
    liveWatch_ = {};
    crashCheck_.cancel();
}

double CommonParts::phoneLongEdge() const {
    return model_.picture.phoneLongEdge();
}

void CommonParts::startRefreshing() {
    parts_.devices().inventory().startRefreshing();
}

void CommonParts::clearSelection() {
    // The empty text, not no selection: it matches no device, and the model restores (and connects)
    // the device chosen last only while nothing at all is selected.
    model_.inventory.setSelectedID(std::string());
}

void CommonParts::startControlPlane() {
    if (!parts_.control().start()) {
        logMessage(LogLevel::notice, "app", "Agent control could not start");
        return;
    }
    ControlPlane* plane = &parts_.control().plane();
    settingsWatch_ =
        std::make_unique<SettingsWatch>(main_.executor(), settings_, [plane] { plane->settingsChanged(); });
}

void CommonParts::checkForCrashSinceLastLaunch() {
    DevicesModel* devices = &parts_.devices();
    Settings* settings = &settings_;
    crashCheck_ = MainTask::start(
        main_.executor(),
        [devices, settings](std::stop_token) {
            return devices->feedback().checkForCrashSinceLastLaunch(*settings);
        },
        "crash check");
}

void CommonParts::watchMainThread() {
    stallWatch_ = Metrics::shared().watchMainThread(main_);
}

void CommonParts::watchTermination(std::function<void()> request) {
    termination_ = std::make_unique<TerminationSignal>(main_, std::move(request));
}

bool CommonParts::keepRunningInMenuBar() const {
    return settings_.boolean(StatusMenu::keepRunningKey).value_or(false);
}

std::optional<std::string> CommonParts::selectedID() const {
    return model_.inventory.selectedID();
}

bool CommonParts::isPoppedOut(const std::string& id) const {
    return model_.windows.poppedOut().ids.contains(id);
}

void CommonParts::focusDevice(const std::string& id) {
    model_.windows.focus(id);
}

void CommonParts::setStageVisible(bool visible) {
    model_.picture.setIsStageVisible(visible);
}

void CommonParts::refuseAgentCalls() {
    parts_.control().refuseAgentCalls();
}

boost::asio::awaitable<void> CommonParts::waitForDisconnectAll() {
    co_await parts_.devices().teardown().waitForDisconnectAll();
}

boost::asio::awaitable<void> CommonParts::releaseLingering() {
    co_await parts_.control().releaseLingering();
}

boost::asio::awaitable<void> CommonParts::disconnectAll() {
    parts_.control().stop();
    co_await parts_.devices().teardown().disconnectAll();
    // A pool pass shutting an idle device down when the quit came holds that device in the model;
    // the loop ends only once it has let go (it stops at its next step), not mid-step.
    co_await parts_.control().settlePool(std::chrono::seconds(15));
}

boost::asio::awaitable<bool> CommonParts::closeAgentConnections() {
    co_return co_await parts_.control().closeConnections();
}

void CommonParts::terminateNow() {
    termination_.reset();
    endLoop_();
}

void CommonParts::endProcessNow() {
    logMessage(LogLevel::notice, "app",
               "Quitting without clean-up: an agent's call did not end, and it may still reach what clean-up "
               "would take down");
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

namespace appparts_detail {

// The widget behind a model's surface; none for a surface no toolkit draws.
QWidget* widgetOf(const std::shared_ptr<DeviceSurface>& surface) {
    auto* drawn = dynamic_cast<WidgetSurface*>(surface.get());
    return drawn != nullptr ? drawn->widget() : nullptr;
}

// Tells of every change that may change which device is on show and whether it is live and ready:
// the selection, the connection phase and the inventory's rows.
std::vector<Subscription> watchShownDevice(DevicesModel& devices, const std::function<void()>& changed) {
    std::vector<Subscription> watches;
    watches.push_back(devices.shown().selectedID.observe([changed](const auto&) { changed(); }));
    watches.push_back(devices.shown().phase.observe([changed](const auto&) { changed(); }));
    watches.push_back(devices.inventory().targets.observe([changed](const auto&) { changed(); }));
    return watches;
}

BuildPanel::DeviceWatch shownDeviceWatch(DevicesModel& devices) {
    return [&devices](std::function<void()> changed) { return watchShownDevice(devices, changed); };
}

// The shown device as the network pane serves it: a live, ready device, named by the identifier its
// tools take (a running emulator's adb serial, a simulator's UDID).
NetworkPanel::Target networkTarget(DevicesModel& devices) {
    return {
        .current = [&devices]() -> std::optional<NetworkTarget> {
            std::optional<ManagedPlatform> platform = devices.install().managedPlatform();
            std::optional<std::string> id = devices.shown().selectedID.get();
            std::optional<DeviceTarget> row = id ? devices.inventory().target(*id) : std::nullopt;
            if (!platform || !row) {
                return std::nullopt;
            }
            return NetworkTarget{*id, platform->identifier(), row->kind, row->shownName()};
        },
        .watch =
            [&devices](std::function<void()> changed) {
                std::vector<Subscription> watches;
                watches.push_back(devices.shown().selectedID.observe([changed](const auto&) { changed(); }));
                watches.push_back(devices.shown().phase.observe([changed](const auto&) { changed(); }));
                return watches;
            },
    };
}

// The tools' panes whose views the app has: the agents panel, over the app's agent presence, and
// the others over the model's tools (the saved items' store lives here, for the app's life).
PaneGroupContent::Content paneContent(std::shared_ptr<AgentPresence> presence, const ShellModel& model,
                                      InspectorTool& inspector, LogsTool& logs, DevicesModel& devices,
                                      PaneStore& panes, PairControl* pairs,
                                      std::shared_ptr<BuildToolModel> builds,
                                      std::shared_ptr<CachesTool> caches, std::shared_ptr<WebTool> web,
                                      std::shared_ptr<NetworkTool> network) {
    // The saved links and notifications, one store for the app's life; its file is read when the
    // panel first shows.
    auto saved = std::make_shared<SavedTool>();
    // The Tune pane's sections reach the same services as the agents' performance tools.
    TuneServices tune = TuneServices::standard(AgentParts::of(devices), devices.clock());
    return [presence = std::move(presence), model, &inspector, &logs, &devices, &panes, pairs,
            builds = std::move(builds), saved, tune, caches = std::move(caches), web = std::move(web),
            network = std::move(network)](ToolPanel panel, QWidget* parent) -> QWidget* {
        if (panel == ToolPanel::build && builds) {
            return new BuildPanel(
                builds, [&devices] { return devices.install().managedPlatform(); },
                [&devices] { return devices.shown().selectedID.get(); }, shownDeviceWatch(devices), parent);
        }
        if (panel == ToolPanel::caches) {
            return new CachesPanel(caches, devices.main().executor(), parent);
        }
        if (panel == ToolPanel::inspector) {
            return new InspectorPanel(model.inventory, model.stage, model.picture, model.windows, model.tools,
                                      inspector, paneEngagement(panes, panel), parent);
        }
        if (panel == ToolPanel::logs) {
            LogsPanel::UnsupportedReason unsupported = [&devices] {
                return devices.gate().unsupportedReason(ControlFeature::logs);
            };
            return new LogsPanel(logs, std::move(unsupported), paneEngagement(panes, panel), parent);
        }
        if (panel == ToolPanel::reports) {
            // Each view of the tab keeps its own list and preview.
            auto crashes = std::make_shared<CrashReportsModel>(
                devices.main(), std::make_shared<ModelCrashReportsSource>(devices.shownParts()),
                std::make_shared<QtCrashSavePicker>());
            return new CrashReportsPanel(std::move(crashes), paneEngagement(panes, panel), parent);
        }
        if (panel == ToolPanel::web) {
            return new WebPanel(web, paneEngagement(panes, panel), parent);
        }
        if (panel == ToolPanel::network) {
            // Without the app's network tool (a test's model) the pane keeps its plain state. Either
            // way it watches for a web page, so that the web tab can come while the person looks here.
            QWidget* content =
                network ? new NetworkPanel(network, networkTarget(devices), panes.networkState(),
                                           paneEngagement(panes, panel), SkarvoLinks::live(), parent)
                        : emptyPanel(panel, parent);
            new WebPresenceWatch(web, paneEngagement(panes, panel), content);
            return content;
        }
        if (panel == ToolPanel::conditions) {
            return new ConditionsPanel(devices.shownParts(), devices.deviceState(), devices.conditions(),
                                       parent);
        }
        if (panel == ToolPanel::state) {
            return new StatePanel(devices.shownParts(), devices.commands(), devices.deviceState(),
                                  paneEngagement(panes, panel), parent);
        }
        if (panel == ToolPanel::metrics) {
            return new LiveMetricsPanel(LiveMetricsParts::of(devices), pairs, paneEngagement(panes, panel),
                                        parent);
        }
        if (panel == ToolPanel::tune) {
            return new PerformanceTunePanel(TuneParts::of(devices), tune, paneEngagement(panes, panel),
                                            parent);
        }
        if (panel == ToolPanel::saved) {
            return new SavedPanel(devices.shownParts(), devices.install(), *saved, parent);
        }
        if (panel == ToolPanel::appData) {
            return new AppDataPanel(devices.shownParts(), devices.appData(), paneEngagement(panes, panel),
                                    parent);
        }
        if (panel == ToolPanel::apps) {
            ShownPlatform shown{
                .current = [&devices] { return devices.install().managedPlatform(); },
                .watch =
                    [&devices](std::function<void()> changed) {
                        std::vector<Subscription> watches;
                        watches.push_back(
                            devices.shown().selectedID.observe([changed](const auto&) { changed(); }));
                        watches.push_back(
                            devices.shown().phase.observe([changed](const auto&) { changed(); }));
                        return watches;
                    },
            };
            return new AppsPanel(devices.apps(), std::move(shown), devices.main().executor(), parent);
        }
        if (panel == ToolPanel::studio) {
            Executor main = devices.main().executor();
            return new StudioPanel(
                StudioModel::shared(),
                [main](const CaptureProject& project) {
                    EditorWindow::show(project, EditorWindow::movieModels(main));
                },
                parent);
        }
        if (panel != ToolPanel::agents) {
            return nullptr;
        }
        AgentPanel commands(AgentPanel::shipped("mcp"), AgentPanel::shipped("obrisk-devices"));
        return new AgentPanelView(std::move(commands), presence, parent);
    };
}

// Each tool's one-line summary, as a collapsed card and a tool row show it.
PaneSummary::Source summaries(DevicesModel& devices, PaneStore& panes, LogsTool& logs,
                              std::shared_ptr<BuildToolModel> builds, std::shared_ptr<CachesTool> caches,
                              std::shared_ptr<WebTool> web) {
    return [&devices, &panes, &logs, builds = std::move(builds), caches = std::move(caches),
            web = std::move(web)](ToolPanel panel) -> std::optional<std::string> {
        if (panel == ToolPanel::caches) {
            return PaneSummary::caches(static_cast<std::uint64_t>(caches->total()));
        }
        if (panel == ToolPanel::build && builds) {
            return PaneSummary::build(builds->progress().phase(), builds->result(),
                                      builds->error().has_value());
        }
        if (panel == ToolPanel::network) {
            return PaneSummary::network(panes.networkState(), devices.shown().selectedID.get());
        }
        if (panel == ToolPanel::logs) {
            return PaneSummary::logs(logs.count.get());
        }
        if (panel == ToolPanel::web) {
            std::optional<ControlWebPage> page = web->page();
            std::optional<PaneSummary::WebPage> shown;
            if (page) {
                shown = PaneSummary::WebPage{page->title, page->url};
            }
            return PaneSummary::web(panes.hasMobileWebPage.get(), shown);
        }
        return std::nullopt;
    };
}

// The inspector on the toolkit: its input pause, the pasteboard, and its overlay on the stage.
void showInspector(InspectorTool& inspector, const ShellModel& model, PhoneStage& stage) {
    inspector.setInput(std::make_shared<QtInspectInput>());
    inspector.setCopyText(
        [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); });
    stage.setInspectorOverlay(new InspectorOverlay(
        inspector, [model] { return model.picture.pictureSize().value_or(ShellSize{}); }));
}

} // namespace appparts_detail

void WindowParts::showAndroid(MainExecutor& main, AndroidBackendOptions& android) {
    android.agentView = [&main] {
        return std::make_shared<AndroidWidgetView>(TouchFeedbackChannel::create(main));
    };
    android.emulatorView = [&main] {
        return std::make_shared<EmulatorWidgetView>(TouchFeedbackChannel::create(main));
    };
}

void WindowParts::showIPhone(MainExecutor& main, IPhoneBackendOptions& iPhone) {
    iPhone.view = [&main] { return std::make_shared<IPhoneWidgetView>(TouchFeedbackChannel::create(main)); };
}

// The model's way to the device windows: each window hosts the widget behind its device's surface,
// which the window keeps alive while it shows it.
class WindowParts::Presenter final : public DeviceWindowPresenting {
public:
    explicit Presenter(DeviceWindows& windows) : windows_(windows) { }

    void open(const std::string& id, std::shared_ptr<DeviceSurface> surface) override {
        QWidget* widget = appparts_detail::widgetOf(surface);
        surfaces_[id] = std::move(surface);
        windows_.open(id, widget);
    }
    void show(const std::string& id) override { windows_.show(id); }
    void replace(const std::string& id, std::shared_ptr<DeviceSurface> surface) override {
        QWidget* widget = appparts_detail::widgetOf(surface);
        windows_.replace(id, widget);
        surfaces_[id] = std::move(surface);
    }
    void close(const std::string& id) override {
        windows_.close(id);
        surfaces_.erase(id);
    }
    std::optional<WindowFrame> frame(const std::string& id) const override {
        std::optional<ShellRect> frame = windows_.frame(id);
        if (!frame) {
            return std::nullopt;
        }
        return WindowFrame{frame->x, frame->y, frame->width, frame->height};
    }
    void move(const std::string& id, WindowPoint topLeft) override {
        windows_.move(id, ShellPoint{topLeft.x, topLeft.y});
    }
    void placeBeside(const std::string& id, bool onlyIfUnmoved) override {
        windows_.placeBeside(id, onlyIfUnmoved);
    }

private:
    DeviceWindows& windows_;
    std::map<std::string, std::shared_ptr<DeviceSurface>> surfaces_;
};

struct WindowParts::Timers {
    // A part made again takes its timer over: the work of the part it replaced, which is gone, no
    // longer runs beside its own.
    template <class Work>
    static void runEvery(QTimer& timer, int milliseconds, Work work) {
        timer.disconnect();
        timer.setInterval(milliseconds);
        QObject::connect(&timer, &QTimer::timeout, std::move(work));
        timer.start();
    }

    QTimer probe;
    // Keeps the live status in step with the shown session while the stage exists, once a second,
    // and at once for a newly selected device.
    std::unique_ptr<LiveStatusFollower> liveStatus;
    Subscription selectionWatch;
    // The device list's emulator memory figures, every 5 s.
    QTimer footprints;
};

struct WindowParts::Overlays {
    std::unique_ptr<CaptureThumbnailPanel> thumbnail;
    std::unique_ptr<StudioOverlayFeed> feed;
    std::unique_ptr<StudioOverlayHost> host;
};

WindowParts::WindowParts(QtMainExecutor& main, Settings& settings, AppModelParts& model)
    : CommonParts(main, settings, model, [] { QCoreApplication::exit(0); }),
      timers_(std::make_unique<Timers>()) { }

WindowParts::~WindowParts() {
    paneMonitor_.reset();
    timers_->selectionWatch = {};
    timers_->liveStatus.reset();
    DevicesModel& devices = parts_.devices();
    devices.shown().setFollower(nullptr);
    if (devices.windows().presenter() == presenter_) {
        devices.windows().setPresenter(nullptr);
    }
    presenter_.reset();
    if (overlays_) {
        CaptureThumbnail::shared().setPanel(nullptr);
    }
    overlays_.reset();
    motionWatch_.reset();
    inventoryWatch_ = {};
    pairWatch_ = {};
    summaryWatches_.clear();
    modeWatch_ = {};
    browserViewer_.reset();
    menuBar_.reset();
    menu_.reset();
    statusMenu_.reset();
    // The device windows and the follower hold the stage; they go first.
    deviceWindows_.reset();
    modeController_.reset();
    follower_.reset();
    if (stage_) {
        stage_->onTick = nullptr;
    }
}

void WindowParts::makeStageWindow(ShellSize content) {
    stage_ = std::make_unique<StageWindow>(settings_);
    DevicesModel* devices = &parts_.devices();
    WifiHub* wifi = &parts_.wifi();
    // One device list source for the sidebar, the compact column and the welcome card.
    deviceList_ = std::make_unique<ModelDeviceList>(*devices, model_);
    MainExecutor* loop = &main_;
    ModelDeviceList* source = deviceList_.get();
    Timers::runEvery(
        timers_->footprints,
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(ModelDeviceList::footprintPeriod).count()),
        [source] { source->sampleFootprints(); });
    auto makePanel = [devices, loop, source, wifi](bool welcome, bool glass, QWidget* parent) -> QWidget* {
        DevicesPanel::Options options{.welcome = welcome, .glass = glass};
        // The devices pane's own pairing: every phone the hub can pair and the Android form.
        options.pairing = [devices, loop, source, wifi](DevicesPanel::Dismissal dismissal) {
            return makePairWifiSheet(*devices, *loop, std::move(dismissal), wifi, {}, {},
                                     [source] { source->refresh({}); });
        };
        options.guide = [devices, loop, source, wifi](std::optional<DeviceTarget> phone,
                                                      DevicesPanel::Dismissal dismissal) {
            ConnectDeviceSheet::Services services;
            services.hasAndroidTools = [source] { return source->hasAndroidTools(); };
            services.installTools = [source](std::function<void(std::optional<std::string>)> done) {
                source->installPlatformTools(std::move(done));
            };
            services.openTerms = [] {
                QDesktopServices::openUrl(QUrl(QString::fromLatin1(AndroidPlatformTools::terms.data(),
                                                                   AndroidPlatformTools::terms.size())));
            };
            // The guide's hand-over follows the person's choice there: Android's form alone, or the
            // iPhones alone (only the phone the guide was opened for, when there is one).
            services.pairing = [devices, loop, source, dismissal, wifi](bool android,
                                                                        std::optional<DeviceTarget> phone,
                                                                        std::function<void()> onBack) {
                std::optional<std::string> udid = phone ? std::optional(phone->deviceID) : std::nullopt;
                return makePairWifiSheet(*devices, *loop, dismissal, wifi,
                                         PairWifiChoice::forPhone(android, udid), std::move(onBack),
                                         [source] { source->refresh({}); });
            };
            return new ConnectDeviceSheet(*source, std::move(phone), std::move(services),
                                          std::move(dismissal));
        };
        return new DevicesPanel(*source, std::move(options), parent);
    };
    DeviceListMaker makeList = [makePanel](bool welcome, QWidget* parent) {
        return makePanel(welcome, false, parent);
    };
    root_ = new RootView(
        model_, [devices] { return appparts_detail::widgetOf(devices->shown().currentSurface()); },
        [this](const std::string& id) {
            if (deviceWindows_) {
                deviceWindows_->show(id);
            }
        },
        nullptr, makeList);
    stage_->setContent(root_);
    // The picture quality of an agent-streamed Android device ends the action bar in developer mode.
    root_->actionBar()->addTrailing(
        new QualityControl(devices->shown(), devices->sessions(), PaneStore::of(devices->panes())));
    // The Studio's design overlays ride on whichever device surface the stage shows.
    overlays_ = std::make_unique<Overlays>();
    StudioModel::shared().setDevices(
        StudioParts::of(*devices)); // the Studio measures the screen the stage shows
    overlays_->thumbnail =
        std::make_unique<CaptureThumbnailPanel>(CaptureThumbnail::shared(main_.executor()));
    CaptureThumbnail::shared().setExecutor(main_.executor());
    CaptureThumbnail::shared().setPanel(overlays_->thumbnail.get());
    overlays_->feed = std::make_unique<StudioOverlayFeed>(StudioModel::shared(),
                                                          StudioModel::shared().overlays, main_.executor());
    overlays_->host = std::make_unique<StudioOverlayHost>(StudioParts::of(*devices), *overlays_->feed);
    timers_->selectionWatch = {};
    timers_->liveStatus = std::make_unique<LiveStatusFollower>(devices->liveStatus(), main_.executor());
    LiveStatusFollower* follower = timers_->liveStatus.get();
    timers_->selectionWatch = devices->shown().selectedID.observe(
        [follower](const std::optional<std::string>&) { follower->restart(); });
    // The views ask for the setting each time they move; a changed one also redraws the stage now.
    motionWatch_ = std::make_unique<ReducedMotionWatch>([this] {
        if (root_ != nullptr) {
            root_->refresh();
        }
    });
    PaneGroupContent::Content panels = appparts_detail::paneContent(
        parts_.control().presence(), model_, parts_.inspector(), parts_.logs(), *devices, parts_.panes(),
        &parts_.pairs(), parts_.builds(), parts_.caches(), parts_.web(), parts_.network());
    root_->toolColumn()->setGroupPanes(FullGroupPane::maker(parts_.panes(), panels));
    PaneSummary::Source summaries = appparts_detail::summaries(
        *devices, parts_.panes(), parts_.logs(), parts_.builds(), parts_.caches(), parts_.web());
    // The full window's tool rows read the same lines as the compact window's collapsed cards.
    root_->toolColumn()->setSummaries(summaries);
    // The compact window's cards beside the picture, and the clicks and wheel turns they take.
    paneStack_ = new PaneStackView(parts_.panes(), root_, panels, std::move(summaries));
    paneStack_->setPairSwitch({[this] { return model_.pair.pairFollowButtons(); },
                               [this](const std::string& id) { model_.pair.followPairDevice(id); }});
    // The compact window's Devices button shows the list at the top of the left column, except
    // while the welcome card shows its own.
    RootView* root = root_;
    ShownDeviceModel* shown = &devices->shown();
    paneStack_->setDeviceList(makePanel(false, true, root_),
                              [root, shown] { return shown->showsDevices.get() && !root->showsWelcome(); });
    // A collapsed Build card and the Build row read the caches' total afresh once they are measured
    // again, and a collapsed web card and the Network row the page's title, which changes without
    // the layout changing.
    auto cardsAgain = [this](const auto&) {
        paneStack_->refresh();
        root_->toolColumn()->refreshSummaries();
    };
    summaryWatches_.clear();
    summaryWatches_.push_back(parts_.caches()->items.observe(cardsAgain));
    summaryWatches_.push_back(parts_.web()->pages.observe(cardsAgain));
    summaryWatches_.push_back(parts_.web()->chosenPage.observe(cardsAgain));
    // The cards' and the rows' other lines follow their sources: the logs' count, the build, the
    // network counts of the shown device.
    auto linesAgain = [this](const auto&) {
        paneStack_->refreshSummaries();
        root_->toolColumn()->refreshSummaries();
    };
    summaryWatches_.push_back(parts_.logs().count.observe(linesAgain));
    if (parts_.builds()) {
        summaryWatches_.push_back(parts_.builds()->revision.observe(linesAgain));
    }
    NetworkPaneState& network = parts_.panes().networkState();
    summaryWatches_.push_back(network.sessionID.observe(linesAgain));
    summaryWatches_.push_back(network.requestCount.observe(linesAgain));
    summaryWatches_.push_back(network.failureCount.observe(linesAgain));
    summaryWatches_.push_back(devices->shown().selectedID.observe(linesAgain));
    // The list is compared as it stands, not with a remembered flag: the stack also places it on
    // its own (a resize, a row more), and a flag left behind by that swallowed the next toggle.
    pairWatch_ = model_.inventory.observe([this, root, shown]() {
        paneStack_->refreshPairSwitch();
        bool shows = shown->showsDevices.get() && !root->showsWelcome();
        QWidget* list = paneStack_->deviceList();
        if (list != nullptr && shows == list->isHidden()) {
            paneStack_->refresh();
        }
    });
    paneMonitor_ = std::make_unique<PaneInteractionMonitor>(parts_.panes(), root_);
    appparts_detail::showInspector(parts_.inspector(), model_, *root_->stage());
    // Send Feedback, Device Info and the other status dialogs, over the stage whenever asked for.
    makeModelStatusSheets(*devices, parts_.shell(), main_, root_, &parts_.wifi());
    stage_->resize(static_cast<int>(content.width), static_cast<int>(content.height));
    stage_->restoreFrame();
    stage_->onBecameKey = [this] {
        if (delegate_ != nullptr) {
            delegate_->stageBecameKey();
        }
    };
    stage_->onVisibilityChanged = [this] {
        if (delegate_ != nullptr) {
            delegate_->stageVisibilityChanged(stage_->isVisible());
        }
    };
    stage_->onMovedOrResized = [this] {
        if (delegate_ != nullptr) {
            delegate_->stageMovedOrResized();
        }
    };
    stage_->onScreenChanged = [this] {
        if (delegate_ != nullptr) {
            delegate_->stageChangedScreen();
        }
    };
}

void WindowParts::orderStageWindow(Order order) {
    stage_->show();
    if (order == Order::front) {
        stage_->raise();
    } else {
        stage_->lower();
    }
}

void WindowParts::makeFollower() {
    const ShellModel& model = model_;
    StageWindow& stage = *stage_;
    WindowFollower::Source source{
        .facts = [model, &stage] { return StageFollow::facts(model, stage.isVisible()); },
        .notePicture = [model](ShellSize size) { model.picture.setPictureSize(size); },
        .refreshOrientation = [model] { model.picture.refreshOrientation(std::nullopt); },
        .reduceMotion = [] { return ReducedMotion::isOn(); },
    };
    follower_ = std::make_unique<WindowFollower>(stage, std::move(source));
    WindowFollower* follower = follower_.get();
    stage.onTick = [follower](double timestamp) { follower->tick(timestamp); };
    root_->setFollow([follower](bool animated) { follower->follow(animated); });
    parts_.devices().shown().setFollower([follower](bool animated) { follower->follow(animated); });
    Timers::runEvery(timers_->probe, appparts_detail::followerProbeMilliseconds,
                     [follower] { follower->probe(); });
}

void WindowParts::makeModeController() {
    // Made again, the old controller and watch go before the store they hold on to.
    modeWatch_ = {};
    modeController_.reset();
    modes_ = std::make_unique<WindowModeStore>(settings_);
    modeController_ = std::make_unique<WindowModeController>(*modes_, *stage_, *follower_);
    RootView* root = root_;
    PaneStackView* panes = paneStack_;
    root->setPanesShown([panes](bool shown) { panes->setShown(shown); });
    auto show = [root](WindowMode mode) { root->setMode(mode); };
    show(modes_->mode.get());
    modeWatch_ = modes_->mode.observe([show](const WindowMode& mode) { show(mode); });
}

void WindowParts::makeMenuBar() {
    MenuHost host;
    WindowModeStore* modes = modes_.get();
    host.mode = [modes] { return modes->mode.get(); };
    host.setMode = [modes](WindowMode next) { modes->set(next); };
    host.showAbout = [this] {
        QString version = QString::fromStdString(AppVersion::shortVersion()) + QStringLiteral(" alpha");
        QMessageBox::about(stage_.get(), QStringLiteral("About Obrisk Devices"),
                           QStringLiteral("<b>Obrisk Devices</b><br>Version %1").arg(version));
    };
    host.quit = [] { AppQuit::request(); };
    host.toggleFullScreen = [] {
        if (QWidget* window = QApplication::activeWindow()) {
            window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
        }
    };
    host.editingText = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus != nullptr && (focus->inherits("QLineEdit") || focus->inherits("QTextEdit") ||
                                    focus->inherits("QPlainTextEdit"));
    };
    host.canCheckForUpdates = [] { return AppUpdates().canCheckForUpdates(); };
    host.checkForUpdates = [] { AppUpdates().checkForUpdates(); };
    menu_ = std::make_unique<MainMenu>(model_, std::move(host));
    menuBar_ = std::make_unique<MainMenuBar>(*menu_, stage_.get());
    stage_->setMenuBar(menuBar_->bar());
    if (alerts_ != nullptr) {
        alerts_->setMenuBar(menuBar_->bar());
    }
    // The browser viewer's commands end the Help menu. It offers the devices live in the app's
    // windows; the model outlives these window parts.
    auto directory = std::make_shared<ModelDirectory>([&parts = parts_] {
        return std::optional(ModelDirectory::Parts{parts.devices().inventory(), parts.devices().sessions()});
    });
    browserViewer_ =
        std::make_unique<WebPreviewMenu>(main_, menuBar_->bar(), stage_.get(), std::move(directory),
                                         shownDevicePicture(parts_.devices().shown()));
}

void WindowParts::rebuildMenuOnInventoryChange() {
    // The Go menu lists the inventory: it is remade when the rows or their names change, and
    // otherwise each time it opens.
    auto rows = [this] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const shell::DeviceTarget& target : model_.inventory.switchOrder()) {
            out.emplace_back(target.id, target.name);
        }
        return out;
    };
    goRows_ = rows();
    inventoryWatch_ = model_.inventory.observe([this, rows] {
        auto now = rows();
        if (now != goRows_ && menuBar_) {
            goRows_ = std::move(now);
            menuBar_->rebuildGo();
        }
    });
}

void WindowParts::makeStatusMenu(std::function<void()> showWindow) {
    statusMenu_ = std::make_unique<StatusMenu>(model_.picture, model_.tools, settings_, std::move(showWindow),
                                               [] { AppQuit::request(); });
}

void WindowParts::makeDeviceWindows() {
    // Each window makes its own content over the shell's areas.
    deviceWindows_ = std::make_unique<DeviceWindows>(
        DeviceWindows::Areas{model_.inventory, model_.stage, model_.picture, model_.windows, model_.commands,
                             model_.live, model_.pair, model_.agents},
        settings_);
    WindowModeStore* modes = modes_.get();
    deviceWindows_->setStage(stage_.get(), [modes, &tools = model_.tools] {
        return DeviceWindows::stageFacts(tools, modes->mode.get() == WindowMode::full);
    });
    presenter_ = std::make_shared<Presenter>(*deviceWindows_);
    parts_.devices().windows().setPresenter(presenter_);
}

void WindowParts::activate() {
    if (stage_) {
        stage_->activateWindow();
    }
}

void WindowParts::finishFollowIfHidden() {
    if (follower_) {
        follower_->finishIfHidden();
    }
}

void WindowParts::hideWindows() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            window->hide();
        }
    }
}

void WindowParts::modeWindowChanged() {
    if (modeController_) {
        modeController_->windowChanged();
    }
}

void WindowParts::followAnimated() {
    if (follower_) {
        follower_->follow(true);
    }
}

} // namespace obrisk
