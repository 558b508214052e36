// obrisk-iphone-bridge, as the testbed stands it in: the testbed iPhone behind the bridge's command
// lines.
//   obrisk-iphone-bridge --udid U --link L [--direct-stdin] [--system-uuid X]    the stream
//   obrisk-iphone-bridge --list                                                  the routes, as JSON
//   obrisk-iphone-bridge --native-status --udid U --system-uuid X                whether it is idle
//   obrisk-iphone-bridge --pair-wifi --udid U                                    pairs for Wi-Fi (JSON line)
//
// With --direct-stdin the stream reads a Wi-Fi route header first and reaches the phone's network
// side there (TestbedIPhoneWifi), which must prove the pairing before anything is shown.
//
// The app lists the routes every few seconds, so the listing and the status answer start light; the
// stream, which draws the phone with Qt and encodes it with FFmpeg, is testbed-iphone-stream beside
// this program, run in its place (same process, same arguments).

#include "Runtime/JSONValue.h"
#include "TestbedIPhoneRecord.h"
#include "TestbedIPhoneWifi.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--list") {
            listRun = true;
        } else if (flag == "--native-status") {
            statusRun = true;
        } else if (flag == "--pair-wifi") {
            pairRun = true;
        } else if (flag == "--direct-stdin") {
            // the stream's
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
    std::error_code failed;
    const std::filesystem::path stream =
        std::filesystem::read_symlink("/proc/self/exe", failed).parent_path() / "testbed-iphone-stream";
    argv[0] = const_cast<char*>("testbed-iphone-stream");
    ::execv(stream.c_str(), argv);
    std::cerr << "obrisk-iphone-bridge: cannot start " << stream.string() << ": " << std::strerror(errno)
              << "\n";
    return 70;
}
