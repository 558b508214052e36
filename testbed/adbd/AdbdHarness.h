#pragma once

// A testbed Android device for tests, reached by the real debug bridge through a bridge server of
// the test's own (its own port, so tests never meet another server or another test's devices).
//
//   AdbdHarness device;                                  // running and connected
//   auto ran = device.adb({"-s", device.token(), "shell", "getprop", "ro.serialno"});
//   ran.status, ran.out, ran.err
//   device.takeLines();                                  // {"getprop ro.serialno"}
//
// The daemon (testbed-adbd) is looked for beside the running executable or in <build>/bin.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace obrisk::testbed {

class AdbdHarness {
public:
    struct Ran {
        int status = 0;
        std::string out, err;
    };

    // `drawSeconds`: every frame stands the device's phone still this long (a loaded machine).
    explicit AdbdHarness(std::string serial = "TESTBED0001", bool connect = true, double drawSeconds = 0);
    ~AdbdHarness();
    AdbdHarness(const AdbdHarness&) = delete;
    AdbdHarness& operator=(const AdbdHarness&) = delete;

    const std::string& serial() const { return serial_; }
    // The bridge's token for the device: "127.0.0.1:<port>".
    std::string token() const { return "127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    const std::filesystem::path& root() const { return root_; }
    // The name of the device's shared-memory screen (TestbedScreenReader), its own and no other's.
    const std::string& screenName() const { return screen_; }
    // The variables that point a bridge at the test's server.
    std::map<std::string, std::string> environment() const;
    // Runs /usr/bin/adb against the test's server; a failed run keeps its standard output too.
    Ran adb(std::vector<std::string> arguments, double timeout = 30) const;
    // The shell lines the device served since the last call, exactly as they reached it.
    std::vector<std::string> takeLines();

    static std::filesystem::path programFolder();

    // Stops the bridge server and then the daemon (SIGTERM, SIGKILL after two seconds) and removes
    // its folders; the daemon's wait status, -1 when it had to be killed. Once is enough: the
    // destructor does it otherwise.
    int stop();

private:
    void connectBridge();

    std::string serial_;
    std::string screen_;
    std::filesystem::path root_;
    std::size_t linesTaken_ = 0; // bytes of the device's record already taken
    int pid_ = 0;
    bool stopped_ = false;
    int port_ = 0;
    int serverPort_ = 0;
};

} // namespace obrisk::testbed
