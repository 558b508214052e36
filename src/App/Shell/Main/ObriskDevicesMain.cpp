// The ObriskDevices process. First of all it may be the app's own simulator accessibility worker,
// or the window of one of the headless app's alerts, in which case it never comes back from that
// check. Otherwise it is the app: headless for an
// agent ("--agent": no toolkit object at all, an Asio loop as the main loop) or with its windows
// on Qt. Either way the delegate makes the parts in its order, and every way of quitting (SIGTERM,
// the control plane's quit request, the last window closed) ends in its one orderly quit.

#include "App/Control/AgentControl.h"
#include "App/Control/AlertWindows.h"
#include "App/Control/ControlLaunch.h"
#include "App/Control/Views/AlertWindowProcess.h"
#include "App/Control/Views/QtAlertPresenter.h"
#include "App/Feedback/CrashHandler.h"
#include "App/Feedback/ErrorLog.h"
#include "App/Feedback/FeedbackSources.h"
#include "App/Kit/QtMainExecutor.h"
#include "App/Model/AppData/AppDataTool.h"
#include "App/Model/Apps/AppsTool.h"
#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/DeviceWorkTools.h"
#include "App/Panels/Apps/Views/AppIconTile.h"
#include "App/Panels/Build/Views/BuildPanel.h"
#include "App/Shell/AppDelegate.h"
#include "App/Shell/Main/AppModelParts.h"
#include "App/Shell/Main/AppParts.h"
#include "App/Shell/Main/AppSimulators.h"
#include "App/Shell/Views/DesktopQt.h"
#include "App/Simulator/Views/SimulatorWidgetView.h"
#include "App/iPhone/IPhoneBackendMakers.h"
#include "Devices/Common/Tools.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityWorkerEntry.h"
#include "Runtime/BlockingPool.h"
#include "Runtime/Log.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/MemoryTuning.h"
#include "Runtime/Paths.h"
#include "Runtime/RecentLog.h"
#include "Runtime/Settings.h"
#include "Runtime/Signals.h"

#include <QApplication>
#include <QIcon>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <optional>

namespace obrisk {
namespace {

LaunchFlags launchFlags() {
    return {.headless = ControlLaunch::isHeadless(), .selfTest = AppFocus::isSelfTest()};
}

// The quit request of the control plane, the menus and SIGTERM: the delegate's quit, on main.
void installQuit(MainExecutor& main, AppDelegate& delegate) {
    AppQuit::install([&main, &delegate] { main.post([&delegate] { delegate.shouldTerminate(); }); });
}

int runHeadless(Settings& settings, LaunchFlags flags) {
    // Made first, so it goes last: tasks the loop drops at its end still hold strands on these threads.
    ExecutorPool controlThreads(AgentControl::controlThreads);
    LoopMainExecutor main;
    // An agent's help request reaches the person on a display the app can reach, in a window of its own.
    std::optional<AlertWindows> alerts;
    if (AlertWindows::namesDisplay(processEnvironment())) {
        alerts.emplace(main.executor());
    }
    AppModelParts model(
        main, settings, controlThreads.executor(),
        {.headless = true, .selfTest = flags.selfTest, .requestPresenter = alerts ? &*alerts : nullptr});
    HeadlessParts parts(main, settings, model, [&main] { main.stop(); });
    AppDelegate delegate(parts, flags, main.executor());
    installQuit(main, delegate);
    main.post([&delegate] {
        delegate.didFinishLaunching();
        logMessage(LogLevel::notice, "app", "Launched headless for agents");
    });
    main.run();
    AppQuit::install(nullptr);
    // A tool still running for the model answers onto this loop from its own thread, and the model's
    // reads (and a pair's start or stop, which quitting cut short) take their last steps on it; the
    // loop stays until they are done (bounded, since a quit must end), or a read whose tool just
    // answered is left suspended on a loop already gone, to resume later against parts gone too.
    main.runUntil([&model] { return Tools::shared().runningCount() == 0 && !model.isBusy(); },
                  std::chrono::seconds(5));
    return EXIT_SUCCESS;
}

// Whether any of the app's windows is on screen (an agent's consent may then be asked).
bool anyWindowVisible() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](QWidget* window) { return window->isVisible(); });
}

// Handles the application's events until `done` or the time is up.
void handleEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

int runWithWindows(int argc, char** argv, Settings& settings, LaunchFlags flags) {
    ExecutorPool controlThreads(AgentControl::controlThreads);
    // Before the application: work the application drops as it goes may still try to post.
    QtMainExecutor main;
    QApplication application(argc, argv);
    // The toolkit takes the person's locale for the C library as it starts: printf would then write
    // "1,5 GB" and strtod read a saved "1280.5" as 1280. Numbers keep the full stop, as in headless
    // mode; text encoding and everything else stay the person's.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Obrisk Devices"));
    QApplication::setDesktopFileName(QStringLiteral("obrisk-devices"));
    // The shell decides when closing the last window quits.
    QApplication::setQuitOnLastWindowClosed(false);
    QIcon icon = QIcon::fromTheme(QStringLiteral("obrisk-devices"));
    if (!icon.isNull()) {
        QApplication::setWindowIcon(icon);
    }
    QtAlertPresenter alerts;
    int status = 0;
    {
        AppModelParts model(
            main, settings, controlThreads.executor(),
            {.headless = false,
             .selfTest = flags.selfTest,
             .presenter = &alerts,
             .anyWindowVisible = anyWindowVisible,
             .services =
                 [](DevicesModelServices& services) {
                     services.pasteboard = std::make_shared<QtPasteboard>();
                 },
             .screens = std::make_shared<QtScreenMetrics>(),
             .simulatorView =
                 [](std::shared_ptr<TouchFeedbackChannel> feedback) {
                     return std::make_shared<SimulatorWidgetView>(std::move(feedback));
                 },
             .android = [&main](AndroidBackendOptions& android) { WindowParts::showAndroid(main, android); },
             .iPhone = [&main](IPhoneBackendOptions& iPhone) { WindowParts::showIPhone(main, iPhone); },
             .buildFolderPicker = std::make_shared<QtBuildFolderPicker>()});
        auto picker = std::make_shared<QtFilePicker>();
        model.devices().apps().picker = picker;
        model.devices().appData().picker = picker;
        model.devices().apps().icons.decode = QtAppIcon::decode;
        WindowParts parts(main, settings, model);
        AppDelegate delegate(parts, flags, main.executor());
        parts.setDelegate(&delegate);
        parts.setAlerts(&alerts);
        installQuit(main, delegate);
        QObject::connect(&application, &QGuiApplication::lastWindowClosed, [&delegate] {
            if (delegate.shouldTerminateAfterLastWindowClosed()) {
                AppQuit::request();
            }
        });
        main.post([&delegate] {
            delegate.didFinishLaunching();
            logMessage(LogLevel::notice, "app", "Launched");
        });
        status = QApplication::exec();
        AppQuit::install(nullptr);
        parts.setDelegate(nullptr);
        // As headless: a tool still running for the model answers onto this loop from its own
        // thread, and the model's reads take their last steps on it; the loop goes on until they
        // are done (bounded, since a quit must end).
        handleEventsUntil([&model] { return Tools::shared().runningCount() == 0 && !model.isBusy(); },
                          std::chrono::seconds(5));
    }
    // What the model cancelled as it went ends on the loop while the application still runs it.
    handleEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    return status;
}

} // namespace
} // namespace obrisk

int main(int argc, char** argv) {
    obrisk::runSimAccessibilityWorkerIfRequested(argc, argv);
    obrisk::runAlertWindowIfRequested(argc, argv);
    obrisk::AppSimulators::useBuiltTestbedUnlessNamed();
    obrisk::keepLargeBuffers();
    obrisk::ignoreSigpipe();
    obrisk::keepRecentLogs(true);
    const std::filesystem::path reports = obrisk::CrashReports::folder(obrisk::Paths::process());
    obrisk::CrashHandler::install(reports, obrisk::CrashReports::processName());
    // Beside the start rather than inside the first problem noted on the main thread.
    obrisk::BlockingPool::shared().start([] { obrisk::ErrorLog::prepareAccountRedaction(); }, "redaction");
    obrisk::JsonFileSettings settings(obrisk::Paths::process().settingsFile());
    obrisk::LaunchFlags flags = obrisk::launchFlags();
    if (flags.headless) {
        return obrisk::runHeadless(settings, flags);
    }
    return obrisk::runWithWindows(argc, argv, settings, flags);
}
