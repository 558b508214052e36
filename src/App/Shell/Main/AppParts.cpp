#include "App/Shell/Main/AppParts.h"

#include "App/Control/AgentControl.h"
#include "App/Control/AgentPresence.h"
#include "App/Control/ControlLaunch.h"
#include "App/Feedback/AppVersion.h"
#include "App/Feedback/CrashNotice.h"
#include "App/Feedback/FeedbackSources.h"
#include "App/Model/ConnectionLog.h"
#include "App/Model/DevicesModel.h"
#include "App/Shell/AppUpdates.h"
#include "App/Shell/Main/AppSimulators.h"
#include "App/Shell/MainMenu.h"
#include "App/Shell/Views/DeviceWindowView.h"
#include "App/Shell/Views/DeviceWindows.h"
#include "App/Shell/Views/MainMenuBar.h"
#include "App/Shell/Views/QtMainExecutor.h"
#include "App/Shell/Views/ReducedMotion.h"
#include "App/Shell/Views/RootView.h"
#include "App/Shell/Views/StageWindow.h"
#include "App/Shell/Views/StatusMenu.h"
#include "App/Shell/Views/SurfaceMount.h"
#include "App/Shell/WindowFollower.h"
#include "App/Shell/WindowMode.h"
#include "Runtime/Log.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"
#include "Runtime/Settings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include <chrono>

namespace obrisk {

namespace appparts_detail {

// How often the follower looks at the picture while a device is live.
constexpr int followerProbeMilliseconds = 100;

} // namespace appparts_detail

CommonParts::CommonParts(MainExecutor& main, Settings& settings, PlainShellModel& model,
                         std::function<void()> endLoop)
    : main_(main), settings_(settings), model_(model), endLoop_(std::move(endLoop)) { }

CommonParts::~CommonParts() = default;

double CommonParts::phoneLongEdge() const {
    return model_.phoneLongEdge();
}

void CommonParts::clearSelection() {
    model_.setSelectedID(std::string());
}

void CommonParts::checkForCrashSinceLastLaunch() {
    PlainShellModel& model = model_;
    CrashNotice::checkSinceLastLaunch(
        main_, settings_, CrashReports::folder(Paths::process()), CrashReports::processName(),
        [] { return std::chrono::system_clock::now(); },
        [&model](bool crashed) {
            if (crashed) {
                model.crashPending = true;
                model.changed();
            }
        });
}

void CommonParts::watchTermination(std::function<void()> request) {
    termination_ = std::make_unique<TerminationSignal>(main_, std::move(request));
}

bool CommonParts::keepRunningInMenuBar() const {
    return settings_.boolean(StatusMenu::keepRunningKey).value_or(false);
}

std::optional<std::string> CommonParts::selectedID() const {
    return model_.selectedID();
}

bool CommonParts::isPoppedOut(const std::string& id) const {
    return model_.poppedOut().ids.contains(id);
}

void CommonParts::focusDevice(const std::string& id) {
    model_.focus(id);
}

void CommonParts::setStageVisible(bool visible) {
    model_.setIsStageVisible(visible);
}

boost::asio::awaitable<void> CommonParts::waitForDisconnectAll() {
    co_return;
}

boost::asio::awaitable<void> CommonParts::releaseLingering() {
    co_return;
}

boost::asio::awaitable<void> CommonParts::disconnectAll() {
    co_return;
}

void CommonParts::terminateNow() {
    termination_.reset();
    endLoop_();
}

namespace appparts_detail {

AgentControl::Options headlessControl(std::shared_ptr<AgentModelHooks> hooks) {
    AgentControl::Options options;
    options.headless = true;
    options.selfTest = AppFocus::isSelfTest();
    options.quit = AppQuit::request;
    options.hooks = std::move(hooks);
    return options;
}

// The model's services in an app whose simulator sessions show nothing.
DevicesModelServices headlessModel(const AppSimulators& simulators, std::shared_ptr<ConnectionLog> log,
                                   const std::shared_ptr<AgentModelHooks>& hooks) {
    DevicesModelServices services;
    services.connectionLog = std::move(log);
    services.backends.simulator = simulators.backends();
    services.agentCalls = hooks;
    services.agents = hooks;
    return services;
}

} // namespace appparts_detail

HeadlessParts::HeadlessParts(MainExecutor& main, Settings& settings, PlainShellModel& model, Executor control,
                             std::function<void()> endLoop)
    : CommonParts(main, settings, model, std::move(endLoop)) {
    auto log = std::make_shared<ConnectionLog>();
    auto hooks = std::make_shared<AgentModelHooks>(std::make_shared<AgentPresence>(main.executor()));
    simulators_ = std::make_unique<AppSimulators>(main, log);
    devices_ = std::make_unique<DevicesModel>(main, settings,
                                              appparts_detail::headlessModel(*simulators_, log, hooks));
    control_ = std::make_unique<AgentControl>(*devices_, settings, main.executor(), std::move(control),
                                              appparts_detail::headlessControl(hooks));
}

HeadlessParts::~HeadlessParts() {
    control_.reset();
    devices_.reset();
    simulators_.reset();
}

void HeadlessParts::startRefreshing() {
    devices_->startRefreshing();
}

void HeadlessParts::startControlPlane() {
    if (!control_->start()) {
        logMessage(LogLevel::notice, "app", "Agent control could not start; quitting");
    }
}

boost::asio::awaitable<void> HeadlessParts::waitForDisconnectAll() {
    co_await devices_->waitForDisconnectAll();
}

boost::asio::awaitable<void> HeadlessParts::releaseLingering() {
    co_await control_->releaseLingering();
}

boost::asio::awaitable<void> HeadlessParts::disconnectAll() {
    control_->stop();
    co_await devices_->disconnectAll();
}

struct WindowParts::Timers {
    QTimer probe;
};

WindowParts::WindowParts(QtMainExecutor& main, Settings& settings, PlainShellModel& model)
    : CommonParts(main, settings, model, [] { QCoreApplication::exit(0); }),
      timers_(std::make_unique<Timers>()) { }

WindowParts::~WindowParts() {
    inventoryWatch_ = {};
    modeWatch_ = {};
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
    root_ = new RootView(
        model_, [] { return static_cast<QWidget*>(nullptr); },
        [this](const std::string& id) {
            if (deviceWindows_) {
                deviceWindows_->show(id);
            }
        });
    stage_->setContent(root_);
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
    PlainShellModel& model = model_;
    StageWindow& stage = *stage_;
    WindowFollower::Source source{
        .facts =
            [&model, &stage] {
                return WindowFollower::Facts{.live = model.isLive(),
                                             .stageVisible = stage.isVisible(),
                                             .choosingDevice = model.isChoosingDevice(),
                                             .longEdge = model.phoneLongEdge(),
                                             .picture = model.pictureSize()};
            },
        .notePicture = [&model](ShellSize size) { model.setPictureSize(size); },
        .refreshOrientation = [&model] { model.refreshOrientation(std::nullopt); },
        .reduceMotion = [] { return ReducedMotion::isOn(); },
    };
    follower_ = std::make_unique<WindowFollower>(stage, std::move(source));
    WindowFollower* follower = follower_.get();
    stage.onTick = [follower](double timestamp) { follower->tick(timestamp); };
    root_->setFollow([follower](bool animated) { follower->follow(animated); });
    timers_->probe.setInterval(appparts_detail::followerProbeMilliseconds);
    QObject::connect(&timers_->probe, &QTimer::timeout, [follower] { follower->probe(); });
    timers_->probe.start();
}

void WindowParts::makeModeController() {
    modes_ = std::make_unique<WindowModeStore>(settings_);
    modeController_ = std::make_unique<WindowModeController>(*modes_, *stage_, *follower_);
    RootView* root = root_;
    root->setMode(modes_->mode.get());
    modeWatch_ = modes_->mode.observe([root](const WindowMode& mode) { root->setMode(mode); });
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
}

void WindowParts::rebuildMenuOnInventoryChange() {
    // The Go menu lists the inventory: it is remade when the rows or their names change, and
    // otherwise each time it opens.
    auto rows = [this] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const shell::DeviceTarget& target : model_.switchOrder()) {
            out.emplace_back(target.id, target.name);
        }
        return out;
    };
    goRows_ = rows();
    inventoryWatch_ = model_.observe([this, rows] {
        auto now = rows();
        if (now != goRows_ && menuBar_) {
            goRows_ = std::move(now);
            menuBar_->rebuildGo();
        }
    });
}

void WindowParts::makeStatusMenu(std::function<void()> showWindow) {
    statusMenu_ =
        std::make_unique<StatusMenu>(model_, settings_, std::move(showWindow), [] { AppQuit::request(); });
}

void WindowParts::makeDeviceWindows() {
    deviceWindows_ =
        std::make_unique<DeviceWindows>(model_, settings_, [this](const std::string& id, QWidget* surface) {
            return new DeviceWindowView(model_, id, surface);
        });
    WindowModeStore* modes = modes_.get();
    deviceWindows_->setStage(stage_.get(), [modes] {
        return DeviceWindows::StageFacts{.fullWindow = modes->mode.get() == WindowMode::full};
    });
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
