// The ObriskDevices process. First of all it may be the app's own simulator accessibility worker,
// in which case it never comes back from that check. Otherwise it is the app: headless for an
// agent ("--agent": no toolkit object at all, an Asio loop as the main loop) or with its windows
// on Qt. Either way the delegate makes the parts in its order, and every way of quitting (SIGTERM,
// the control plane's quit request, the last window closed) ends in its one orderly quit.

#include "App/Control/AgentControl.h"
#include "App/Control/ControlLaunch.h"
#include "App/Feedback/CrashHandler.h"
#include "App/Feedback/FeedbackSources.h"
#include "App/Model/Tools.h"
#include "App/Shell/AppDelegate.h"
#include "App/Shell/Main/AppParts.h"
#include "App/Shell/PlainShellModel.h"
#include "App/Shell/Views/QtMainExecutor.h"
#include "App/Simulator/Accessibility/SimAccessibilityWorkerEntry.h"
#include "Runtime/Log.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"
#include "Runtime/RecentLog.h"
#include "Runtime/Settings.h"
#include "Runtime/Signals.h"

#include <QApplication>
#include <QIcon>

#include <cstdlib>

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
    PlainShellModel model;
    HeadlessParts parts(main, settings, model, controlThreads.executor(), [&main] { main.stop(); });
    AppDelegate delegate(parts, flags, main.executor());
    installQuit(main, delegate);
    main.post([&delegate] {
        delegate.didFinishLaunching();
        logMessage(LogLevel::notice, "app", "Launched headless for agents");
    });
    main.run();
    AppQuit::install(nullptr);
    // A tool still running for the model answers onto this loop from its own thread; the loop stays
    // until the answers are in (bounded, since a quit must end), or that thread would post to a loop
    // already gone.
    main.runUntil([] { return Tools::shared().runningCount() == 0; }, std::chrono::seconds(5));
    return EXIT_SUCCESS;
}

int runWithWindows(int argc, char** argv, Settings& settings, LaunchFlags flags) {
    // Before the application: work the application drops as it goes may still try to post.
    QtMainExecutor main;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Obrisk Devices"));
    QApplication::setDesktopFileName(QStringLiteral("obrisk-devices"));
    // The shell decides when closing the last window quits.
    QApplication::setQuitOnLastWindowClosed(false);
    QIcon icon = QIcon::fromTheme(QStringLiteral("obrisk-devices"));
    if (!icon.isNull()) {
        QApplication::setWindowIcon(icon);
    }
    PlainShellModel model;
    // Nothing is selected at launch: the stage opens on the welcome card.
    model.choosing = true;
    WindowParts parts(main, settings, model);
    AppDelegate delegate(parts, flags, main.executor());
    parts.setDelegate(&delegate);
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
    int status = QApplication::exec();
    AppQuit::install(nullptr);
    parts.setDelegate(nullptr);
    return status;
}

} // namespace
} // namespace obrisk

int main(int argc, char** argv) {
    obrisk::runSimAccessibilityWorkerIfRequested(argc, argv);
    obrisk::ignoreSigpipe();
    obrisk::keepRecentLogs(true);
    obrisk::CrashHandler::install(obrisk::CrashReports::folder(obrisk::Paths::process()),
                                  obrisk::CrashReports::processName());
    obrisk::JsonFileSettings settings(obrisk::Paths::process().settingsFile());
    obrisk::LaunchFlags flags = obrisk::launchFlags();
    if (flags.headless) {
        return obrisk::runHeadless(settings, flags);
    }
    return obrisk::runWithWindows(argc, argv, settings, flags);
}
