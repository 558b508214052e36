// testbed-simulatord: one testbed device, running. Started by the simctl stand-in's boot.
//   testbed-simulatord --set <device set folder> --udid <UDID> [--app-program <testbed-simapp>]

#include "SimulatorDaemon.h"

#include <QGuiApplication>

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    // The signals the daemon's loop reads from a signal descriptor are blocked before any thread
    // starts (Qt's painter and image writer start workers of their own): a thread that has them
    // unblocked takes them instead, and an app's end (SIGCHLD) would be lost to it.
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGTERM, SIGINT, SIGCHLD, SIGHUP}) {
        sigaddset(&handled, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    obrisk::testbed::SimulatorDaemon::Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--set") {
            options.deviceSet = argv[i + 1];
        } else if (flag == "--udid") {
            options.udid = argv[i + 1];
        } else if (flag == "--app-program") {
            options.appProgram = argv[i + 1];
        }
    }
    if (options.deviceSet.empty() || options.udid.empty()) {
        std::cerr << "usage: testbed-simulatord --set <folder> --udid <UDID> [--app-program <path>]\n";
        return 64;
    }
    if (options.appProgram.empty()) {
        options.appProgram = std::filesystem::canonical("/proc/self/exe").parent_path() / "testbed-simapp";
    }
    // Every frame and every element-tree answer allocates and frees megabytes: kept, the heap is
    // not handed back and faulted in again each time (most of an answer's cost on a busy machine).
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    // The phone draws with Qt's painter; no display is needed.
    int qtArgc = 3;
    char name[] = "testbed-simulatord", platform[] = "-platform", offscreen[] = "offscreen";
    char* qtArgv[] = {name, platform, offscreen, nullptr};
    QGuiApplication application(qtArgc, qtArgv);
    obrisk::testbed::SimulatorDaemon daemon(options);
    return daemon.run();
}
