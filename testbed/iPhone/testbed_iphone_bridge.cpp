// obrisk-iphone-bridge, as the testbed stands it in: the testbed iPhone behind the bridge's command
// lines.
//   obrisk-iphone-bridge --udid U --link L [--direct-stdin] [--system-uuid X]    the stream
//   obrisk-iphone-bridge --list                                                  the routes, as JSON
//   obrisk-iphone-bridge --native-status --udid U --system-uuid X                whether it is idle
//   obrisk-iphone-bridge --pair-wifi --udid U                                    pairs for Wi-Fi (JSON line)
//
// With --direct-stdin the stream reads a Wi-Fi route header first and reaches the phone's network
// side there (TestbedIPhoneWifi), which must prove the pairing before anything is shown.

#include "IPhoneBridgeStandIn.h"
#include "Runtime/JSONValue.h"
#include "TestbedIPhoneWifi.h"

#include <QGuiApplication>

#include <iostream>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// libx265 keeps some of each encoder's filter buffers after the encoder is closed; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265\n";
}

namespace {

using obrisk::JSONArray;
using obrisk::JSONValue;
using obrisk::testbed::TestbedIPhoneRecord;

int list(const std::filesystem::path& home) {
    JSONArray routes;
    auto record = TestbedIPhoneRecord::load(home);
    if (record && !TestbedIPhoneRecord::unplugged(home)) {
        routes.push_back(JSONValue::object({{"udid", record->udid},
                                            {"link", "usb"},
                                            {"ready", true},
                                            {"productType", record->productType}}));
    }
    // A paired phone on the network is known, but not ready until its address is resolved.
    using obrisk::testbed::TestbedIPhoneWifi::listening;
    using obrisk::testbed::TestbedIPhoneWifi::pairings;
    using obrisk::testbed::TestbedIPhoneWifi::wifiOn;
    if (record && wifiOn(home) && listening(home) && !pairings(home).empty()) {
        routes.push_back(JSONValue::object({{"udid", record->udid},
                                            {"link", "network"},
                                            {"ready", false},
                                            {"productType", record->productType}}));
    }
    std::cout << JSONValue(routes).encoded() << "\n";
    return 0;
}

int nativeStatus(const std::filesystem::path& home, const std::string& udid, const std::string& systemUUID) {
    auto record = TestbedIPhoneRecord::load(home);
    if (!record || record->udid != udid || record->identifier != systemUUID) {
        std::cerr << "iphone bridge: no iPhone with UDID " << udid << " and system UUID " << systemUUID
                  << std::endl;
        return 2;
    }
    std::cout << "iphone bridge: checking " << record->name << "\n";
    // Idle when no stream holds the phone's lock.
    bool idle = false;
    const int lock = ::open((home / "stream.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock >= 0) {
        idle = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
        ::close(lock);
    }
    std::cout << JSONValue::object({{"idleConfirmed", idle}}).encoded() << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> values;
    bool listRun = false;
    bool statusRun = false;
    bool pairRun = false;
    bool directStdin = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--list") {
            listRun = true;
        } else if (flag == "--native-status") {
            statusRun = true;
        } else if (flag == "--pair-wifi") {
            pairRun = true;
        } else if (flag == "--direct-stdin") {
            directStdin = true;
        } else if ((flag == "--udid" || flag == "--link" || flag == "--system-uuid") && i + 1 < argc) {
            values[flag] = argv[++i];
        } else {
            std::cerr << "obrisk-iphone-bridge: unknown argument " << flag << "\n";
            return 64;
        }
    }
    const auto home = TestbedIPhoneRecord::home();
    if (listRun) {
        return list(home);
    }
    if (pairRun) {
        return obrisk::testbed::TestbedIPhoneWifi::pair(home, values["--udid"]);
    }
    if (statusRun) {
        return nativeStatus(home, values["--udid"], values["--system-uuid"]);
    }
    if (values["--udid"].empty()) {
        std::cerr << "usage: obrisk-iphone-bridge --udid <UDID> --link <auto|usb|network> [--direct-stdin] "
                     "[--system-uuid <UUID>] | --list | --native-status --udid <UDID> --system-uuid <UUID> | "
                     "--pair-wifi --udid <UDID>\n";
        return 64;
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
                                                 .home = home,
                                                 .knobs =
                                                     obrisk::testbed::IPhoneBridgeKnobs::fromEnvironment()};
    return obrisk::testbed::runIPhoneBridgeStream(options);
}
