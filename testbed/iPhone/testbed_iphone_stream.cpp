// The testbed iPhone's stream behind obrisk-iphone-bridge, which runs this program in its own place
// for a stream's command line:
//   testbed-iphone-stream --udid U --link L [--direct-stdin] [--system-uuid X]

#include "IPhoneBridgeStandIn.h"

#include <QGuiApplication>

#include <iostream>
#include <map>
#include <string>

// libx265 keeps some of each encoder's filter buffers after the encoder is closed; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265\n";
}

int main(int argc, char** argv) {
    std::map<std::string, std::string> values;
    bool directStdin = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--direct-stdin") {
            directStdin = true;
        } else if ((flag == "--udid" || flag == "--link" || flag == "--system-uuid") && i + 1 < argc) {
            values[flag] = argv[++i];
        } else {
            std::cerr << "obrisk-iphone-bridge: unknown argument " << flag << "\n";
            return 64;
        }
    }
    // The phone draws with Qt's painter; no display is needed.
    int qtArgc = 3;
    char name[] = "obrisk-iphone-bridge", platform[] = "-platform", offscreen[] = "offscreen";
    char* qtArgv[] = {name, platform, offscreen, nullptr};
    QGuiApplication application(qtArgc, qtArgv);
    obrisk::testbed::IPhoneBridgeOptions options{.udid = values["--udid"],
                                                 .link = values.count("--link") ? values["--link"] : "auto",
                                                 .directStdin = directStdin,
                                                 .systemUUID = values["--system-uuid"],
                                                 .home = obrisk::testbed::TestbedIPhoneRecord::home(),
                                                 .knobs =
                                                     obrisk::testbed::IPhoneBridgeKnobs::fromEnvironment()};
    return obrisk::testbed::runIPhoneBridgeStream(options);
}
