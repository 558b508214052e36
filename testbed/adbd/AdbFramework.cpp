// The device's framework as the agent it runs reaches it: a Unix socket in the device's folder
// (only this user's processes are served) over which the agent's framework bridge asks for the
// display, injects the agent's input messages into the phone, turns it and reads or sets its
// clipboard; the UI helper's ops go the same way. Requests and answers: a type or status byte, a
// little-endian u32 length, the body.

#include "AdbFramework.h"

#include "AdbAppServices.h"
#include "AdbGuest.h"
#include "AdbPhoneInput.h"
#include "AdbPhoneThread.h"
#include "AdbReverses.h"
#include "AdbSettings.h"
#include "AdbStream.h"
#include "AdbWorkers.h"
#include "AgentWire/AgentWire.h"

#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;
namespace W = obrisk::AgentWire;

namespace {

constexpr std::uint8_t frameworkDisplay = 200;
constexpr std::uint8_t frameworkClipboard = 201;
// The UI helper: one op of its pipe (the op byte, then its payload), and putting back what it changed.
constexpr std::uint8_t frameworkHelper = 202;
constexpr std::uint8_t frameworkHelperPutBack = 203;
// The emulator saving a snapshot: the phone's running state goes to the device's folder first.
constexpr std::uint8_t frameworkSavePhone = 204;
// The agent's guest programs: the account auto-sync switch, and the activity manager's refresh.
constexpr std::uint8_t frameworkMasterSync = 205;
constexpr std::uint8_t frameworkRefreshCachedProcesses = 206;
// An app's connection to a TCP port of the device itself (the decimal port): the loopback port of
// the device's reverse of it, in decimal; refused while there is none.
constexpr std::uint8_t frameworkDevicePort = 207;
// No request comes near this (the largest is a helper's 1 MB clipboard); anything larger ends the
// connection.
constexpr std::uint32_t frameworkLargest = 2u << 20;
// A scroll step moves the content this many points.
constexpr double frameworkScrollStep = 40;

void frameworkPut32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

const std::uint8_t* frameworkBytes(const std::string& body) {
    return reinterpret_cast<const std::uint8_t*>(body.data());
}

} // namespace

AdbFramework::~AdbFramework() {
    stop();
}

void AdbFramework::start() {
    fs::path path = socketPath_;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path) {
        return; // a device folder this deep has no framework socket: the agent's bridge says so
    }
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    fs::remove(path, error);
    std::strcpy(address.sun_path, path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    mode_t previous = ::umask(077); // the socket is the user's alone from its first moment
    bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::listen(fd, 8) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    fd_ = fd;
    accepter_ = std::thread([this, fd] {
        for (;;) {
            int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return;
            }
            ucred credentials{};
            socklen_t length = sizeof credentials;
            if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
                credentials.uid != ::getuid()) {
                ::close(peer);
                continue;
            }
            std::thread([this, peer, ticket = workers_.enter()] {
                workers_.watch(peer);
                try {
                    serve(peer);
                } catch (const std::exception&) {
                    workers_.forget(peer);
                    ::close(peer); // the device is ending under it
                }
            }).detach();
        }
    });
}

void AdbFramework::stop() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        accepter_.join();
        ::close(fd_);
        fd_ = -1;
        std::error_code error;
        fs::remove(socketPath_, error);
    }
}

void AdbFramework::serve(int fd) {
    HelperSession helper;
    for (;;) {
        std::string head, body;
        if (!adbdReadExactly(fd, head, 5)) {
            break;
        }
        std::uint32_t length = W::getU32(frameworkBytes(head) + 1);
        if (length > frameworkLargest || !adbdReadExactly(fd, body, length)) {
            break;
        }
        auto type = static_cast<std::uint8_t>(head[0]);
        std::pair<int, std::string> answered;
        if (type == frameworkHelper && !body.empty()) {
            answered = helperRequest(static_cast<std::uint8_t>(body[0]), body.substr(1), helper);
        } else if (type == frameworkHelperPutBack) {
            helperPutBack(helper);
        } else {
            answered = request(type, body);
        }
        auto& [status, answer] = answered;
        std::string reply(1, static_cast<char>(status));
        frameworkPut32(reply, static_cast<std::uint32_t>(answer.size()));
        if (!sendAll(fd, reply + answer)) {
            break;
        }
    }
    workers_.forget(fd);
    ::close(fd);
}

std::pair<int, std::string> AdbFramework::request(std::uint8_t type, const std::string& body) {
    const std::uint8_t* bytes = frameworkBytes(body);
    auto malformed = [&] {
        return std::pair<int, std::string>(1, "malformed message of type " + std::to_string(type));
    };
    // A point of the shown display given as the wire's fractions, in the phone's points.
    auto pointAt = [](const Phone& shown, std::uint16_t x, std::uint16_t y) {
        PhoneRect bounds = shown.bounds();
        return PhonePoint{bounds.width * x / W::coordinateScale, bounds.height * y / W::coordinateScale};
    };
    switch (type) {
    case frameworkDisplay: {
        std::string geometry;
        phone_.onPhone([&](Phone& shown) {
            int rotation = adbRotationOf(shown.orientation());
            bool sideways = rotation % 2 == 1;
            frameworkPut32(geometry, sideways ? 2532 : 1170);
            frameworkPut32(geometry, sideways ? 1170 : 2532);
            frameworkPut32(geometry, static_cast<std::uint32_t>(rotation * 90));
        });
        return {0, geometry};
    }
    case frameworkClipboard:
        return {0, phone_.onPhone([](Phone& shown) { return shown.pasteboard(); })};
    case frameworkDevicePort: {
        const auto port = reverses_.reversedPort(std::atoi(body.c_str()));
        return port ? std::pair<int, std::string>(0, std::to_string(*port))
                    : std::pair<int, std::string>(1, "connection refused");
    }
    case frameworkSavePhone:
        if (!phone_.onPhone([this](Phone& shown) { return guest_.savePhone(shown); })) {
            return {1, "the phone's state could not be written"};
        }
        return {0, ""};
    case static_cast<std::uint8_t>(W::Type::touch): {
        if (body.size() < 6) {
            return malformed();
        }
        auto action = static_cast<W::TouchAction>(bytes[0]);
        if (bytes[1] != 0) {
            return {0, ""}; // the phone follows one finger
        }
        std::uint16_t x = W::getU16(bytes + 2), y = W::getU16(bytes + 4);
        PhoneTouchPhase phase = action == W::TouchAction::down   ? PhoneTouchPhase::down
                                : action == W::TouchAction::up   ? PhoneTouchPhase::up
                                : action == W::TouchAction::move ? PhoneTouchPhase::move
                                                                 : PhoneTouchPhase::cancel;
        // Taken, not yet done: the agent's next touch is read (and timed) at once, as a device's input
        // injection returns before the event is dispatched.
        phone_.toPhone([=](Phone& shown) { shown.touch(phase, pointAt(shown, x, y)); });
        return {0, ""};
    }
    case static_cast<std::uint8_t>(W::Type::scroll): {
        if (body.size() < 8) {
            return malformed();
        }
        std::uint16_t x = W::getU16(bytes), y = W::getU16(bytes + 2);
        auto dx = static_cast<std::int16_t>(W::getU16(bytes + 4));
        auto dy = static_cast<std::int16_t>(W::getU16(bytes + 6));
        // A wheel step up shows what is above: the content follows a finger moving down.
        phone_.onPhone([&](Phone& shown) {
            PhonePoint from = pointAt(shown, x, y);
            shown.touch(PhoneTouchPhase::down, from);
            for (int step = 1; step <= 4; ++step) {
                shown.touch(PhoneTouchPhase::move, {from.x + dx * frameworkScrollStep * step / 4,
                                                    from.y + dy * frameworkScrollStep * step / 4});
            }
            shown.touch(PhoneTouchPhase::up,
                        {from.x + dx * frameworkScrollStep, from.y + dy * frameworkScrollStep});
        });
        return {0, ""};
    }
    case static_cast<std::uint8_t>(W::Type::key): {
        if (body.size() < 9) {
            return malformed();
        }
        bool down = static_cast<W::KeyAction>(bytes[0]) == W::KeyAction::down;
        int code = static_cast<int>(W::getU32(bytes + 1));
        bool shift = (W::getU32(bytes + 5) & 0x1) != 0; // META_SHIFT_ON
        constexpr std::uint32_t leftShift = 225;
        phone_.onPhone([&](Phone& shown) {
            if (shift && down) {
                shown.key(leftShift, true);
            }
            adbPressKey(shown, code, down);
            if (shift && !down) {
                shown.key(leftShift, false);
            }
        });
        return {0, ""};
    }
    case static_cast<std::uint8_t>(W::Type::text):
        if (!W::validUtf8({bytes, body.size()})) {
            return malformed();
        }
        phone_.onPhone([&](Phone& shown) { shown.typeText(body); });
        return {0, ""};
    case static_cast<std::uint8_t>(W::Type::rotation): {
        if (body.size() < 2) {
            return malformed();
        }
        // Degrees counter-clockwise (0, 90, 180, 270); 0xFFFF frees the rotation: natural.
        std::uint16_t rotation = W::getU16(bytes);
        if (rotation != 0xFFFF && (rotation % 90 != 0 || rotation > 270)) {
            return malformed();
        }
        int turned = rotation == 0xFFFF ? 0 : rotation / 90;
        settings_.put("system", "user_rotation", std::to_string(turned));
        phone_.onPhone([&](Phone& shown) { shown.setOrientation(adbOrientationOf(turned)); });
        return {0, ""};
    }
    case static_cast<std::uint8_t>(W::Type::clipboard):
        phone_.onPhone([&](Phone& shown) { shown.setPasteboard(body); });
        return {0, ""};
    case frameworkMasterSync:
    case frameworkRefreshCachedProcesses:
        return guest_.frameworkRequest(type, body);
    default:
        return {1, "the device's framework has no message of type " + std::to_string(type)};
    }
}

} // namespace obrisk::testbed
