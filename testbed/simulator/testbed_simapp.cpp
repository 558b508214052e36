// testbed-simapp: the process of one app running on a testbed device. It writes its life to the
// device log and runs until it is told to end.
//   testbed-simapp --bundle <id> --name <Name> --image <path> --log <file> -- [app arguments]

#include "TestbedLog.h"

#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
    std::string bundle, name, image, log;
    std::vector<std::string> arguments;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--") {
            break;
        }
        if (flag == "--bundle") {
            bundle = argv[i + 1];
        } else if (flag == "--name") {
            name = argv[i + 1];
        } else if (flag == "--image") {
            image = argv[i + 1];
        } else if (flag == "--log") {
            log = argv[i + 1];
        }
    }
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    sigprocmask(SIG_BLOCK, &ending, nullptr);

    obrisk::testbed::TestbedLogLine line;
    line.process = image;
    line.pid = static_cast<int>(::getpid());
    line.subsystem = bundle;
    line.message = name + " started";
    if (!log.empty()) {
        obrisk::testbed::TestbedLog::append(log, line);
    }
    int received = 0;
    sigwait(&ending, &received);
    line.message = name + " is terminating";
    if (!log.empty()) {
        obrisk::testbed::TestbedLog::append(log, line);
    }
    return 0;
}
