#pragma once

// The device's framework as the agent it runs reaches it: a Unix socket in the device's folder
// (only this user's processes are served) over which the agent's framework bridge asks for the
// display, injects the agent's input messages into the phone, turns it and reads or sets its
// clipboard; the UI helper's ops, the emulator's snapshot of the phone and the agent's guest
// programs go the same way. Requests and answers: a type or status byte, a little-endian u32
// length, the body.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace obrisk::testbed {

class AdbAppServices;
class AdbGuest;
class AdbPhoneThread;
class AdbReverses;
class AdbSettings;
class AdbWorkers;

class AdbFramework {
public:
    // What the framework's requests reach.
    struct Parts {
        AdbPhoneThread& phone;
        AdbWorkers& workers;
        AdbSettings& settings;
        AdbReverses& reverses;
        AdbGuest& guest;
        AdbAppServices& appServices;
    };

    // The socket lies at `socketPath` (data of the device's folder: dev/socket/obrisk-framework).
    AdbFramework(std::filesystem::path socketPath, Parts parts)
        : socketPath_(std::move(socketPath)), phone_(parts.phone), workers_(parts.workers),
          settings_(parts.settings), reverses_(parts.reverses), guest_(parts.guest),
          appServices_(parts.appServices) { }
    AdbFramework(const AdbFramework&) = delete;
    AdbFramework& operator=(const AdbFramework&) = delete;
    ~AdbFramework();

    const std::filesystem::path& socketPath() const { return socketPath_; }
    void start();
    void stop();

private:
    // The UI helper's requests through the framework (one connection is one helper): what the
    // helper changed is remembered per connection and put back on request.
    struct HelperSession {
        std::optional<int> rotationBefore; // quarter turns, before the helper first turned the phone
    };

    void serve(int fd);
    // One request of the framework: the answer's status (0 done) and body.
    std::pair<int, std::string> request(std::uint8_t type, const std::string& body);
    // An op of the helper's pipe and its payload; the answer's helper status (0 ok, 1 failed,
    // 2 unsupported) and body.
    std::pair<int, std::string> helperRequest(std::uint8_t op, const std::string& payload,
                                              HelperSession& session);
    void helperPutBack(HelperSession& session);
    // The shown screen as the helper's binary window dump: sizes in pixels of the turned screen.
    std::string helperTree();

    std::filesystem::path socketPath_;
    AdbPhoneThread& phone_;
    AdbWorkers& workers_;
    AdbSettings& settings_;
    AdbReverses& reverses_;
    AdbGuest& guest_;
    AdbAppServices& appServices_;
    int fd_ = -1;
    std::thread accepter_;
};

} // namespace obrisk::testbed
