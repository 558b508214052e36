#include "AdbDevice.h"

#include "AdbActivities.h"
#include "AdbDeviceImpl.h"
#include "AdbFiles.h"
#include "AdbInput.h"
#include "AdbNames.h"
#include "AdbStream.h"
#include "AdbToolbox.h"
#include "Platform/Simulator/TestbedScreen.h"
#include "Runtime/Clock.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the device ----

namespace {

AdbDevice::Options withScreen(AdbDevice::Options options) {
    if (options.screen.empty()) {
        options.screen = TestbedScreenWriter::uniqueName("/obrisk-testbed-adb-" + options.serial);
    }
    return options;
}

} // namespace

AdbDevice::State::State(Options given)
    : options(withScreen(std::move(given))), files(options.root), phoneThread(options.drawSeconds),
      logs(options.clock), settings(options.serial, options.model, options.apiLevel), shell(commands, files),
      packages(files, phoneThread, *this, logs),
      guest(settings, processes, logs, commands,
            {options.serial, options.avdName, options.root, options.resume, options.missingServices}),
      netDemo(options.avdName, options.model, options.root / "dev/socket/obrisk-framework"), browsers(*this),
      display(options.serial.starts_with("emulator-")), services(settings, phoneThread, packages, commands),
      appServices(phoneThread, processes, *this),
      framework(options.root / "dev/socket/obrisk-framework",
                {phoneThread, workers, settings, reverses, guest, appServices}) {
    // Handlers of one command are asked in the order they are added: the services that answer a few
    // of its forms first, the general tools after them.
    display.addTo(commands);
    guest.addTo(commands);
    services.addTo(commands);
    adbAddFileCommands(commands, files, shell, packages);
    appServices.addTo(commands);
    adbAddToolbox(commands, files);
    adbAddSettingsCommands(commands, settings, phoneThread);
    adbAddInputCommands(commands, phoneThread, files);
    adbAddActivityCommands(commands, phoneThread, processes, browsers, *this);
    adbAddPackageCommands(commands, packages, phoneThread, *this, files);
    adbAddFocusDumps(commands, phoneThread);
    adbAddLogCommands(commands, logs, processes, [this] { return packages.uids(); });
    adbAddProcessCommands(commands, processes, phoneThread, *this, files,
                          {framework.socketPath(), screenName()});
    // What a line changed of the settings and the guest's state outlives the device.
    shell.afterEachLine([this] { guest.keep(); });
    files.provide("/proc/net/unix", [this] { return browsers.unixSocketTable(); });
}

std::string AdbDevice::State::banner() const {
    auto property = [this](const std::string& key) { return settings.property(key).value_or(""); };
    return "device::ro.product.name=" + property("ro.product.name") +
           ";ro.product.model=" + property("ro.product.model") +
           ";ro.product.device=" + property("ro.product.device") + ";features=shell_v2,cmd,fixed_push_mkdir";
}

int AdbDevice::State::startApp(const std::string& bundleID) {
    int pid = processes.start(adbPackageOf(bundleID));
    logs.add(1000, 'I', "ActivityManager",
             "Start proc " + std::to_string(pid) + ":" + adbPackageOf(bundleID));
    if (bundleID == NetDemoProcess::bundleID) {
        netDemo.start();
    }
    return pid;
}

void AdbDevice::State::stopApp(const std::string& bundleID) {
    std::string package = adbPackageOf(bundleID);
    int pid = processes.stop(package).value_or(0);
    if (pid) {
        logs.add(1000, 'I', "ActivityManager", "Killing " + std::to_string(pid) + ":" + package);
    }
    if (package == AdbBrowsers::browserPackage) {
        browsers.stopBrowser();
    } else if (package == AdbBrowsers::webViewPackage) {
        browsers.stopWebView();
    } else if (package == NetDemoProcess::bundleID) {
        netDemo.stop();
    }
    phoneThread.phone().appEnded(bundleID);
}

std::pair<std::string, int> AdbDevice::State::logWriter(const std::string& bundleID) {
    if (bundleID.empty()) {
        return {"SystemUI", 1000};
    }
    std::string tag = adbPackageOf(bundleID);
    return {tag, processes.pidOf(tag).value_or(1000)};
}

void AdbDevice::State::log(const std::string& bundleID, const std::string& message) {
    auto [tag, pid] = logWriter(bundleID);
    logs.add(pid, 'I', tag, message);
}

void AdbDevice::State::logAll(const std::string& bundleID, const std::vector<PhoneLogLine>& lines) {
    auto [tag, pid] = logWriter(bundleID);
    logs.addAll(pid, tag, lines);
}

void AdbDevice::State::appAction(const std::string& bundleID, const std::string& action) {
    if (bundleID == NetDemoProcess::bundleID && action == "send") {
        netDemo.tap();
    }
}

void AdbDevice::State::record(const std::string& commandLine) {
    if (options.record.empty()) {
        return;
    }
    std::lock_guard lock(recordMutex);
    std::ofstream out(options.record, std::ios::binary | std::ios::app);
    out << commandLine << '\0';
}
void AdbDevice::State::serve(std::shared_ptr<AdbStream> stream, std::string service) {
    auto colon = service.find(':');
    std::string_view kind =
        std::string_view(service).substr(0, colon == std::string::npos ? service.size() : colon);
    std::string rest = colon == std::string::npos ? "" : service.substr(colon + 1);
    std::string_view head = kind.substr(0, kind.find(','));
    if (head == "shell" || head == "exec") {
        serveShell(*stream, kind, rest);
    } else if (service == "sync:") {
        serveSync(*stream);
    } else if (head == "reverse") {
        reverses.serve(*stream, rest);
    } else if (head == "localabstract" || head == "tcp" || head == "localreserved" ||
               head == "localfilesystem") {
        serveSocket(*stream, service);
    } else {
        stream->close(); // an unknown service is refused
        return;
    }
    stream->close();
}
void AdbDevice::State::serveShell(AdbStream& stream, std::string_view arguments, std::string command) {
    bool v2 = arguments.find("v2") != std::string_view::npos && arguments.starts_with("shell");
    stream.accept();
    AdbShellIO io;
    std::thread feeder;
    if (v2) {
        io.out = [&](std::string_view data) {
            stream.write(AdbShellPacket::encode(AdbShellPacket::stdoutData, data));
        };
        io.err = [&](std::string_view data) {
            stream.write(AdbShellPacket::encode(AdbShellPacket::stderrData, data));
        };
        // The host's input packets go to a socket whose other end a program run as a process
        // reads as its standard input; the host's close-stdin packet is its end of input.
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            io.inFd = ends[0];
            feeder = std::thread([&stream, feed = ends[1]]() mutable {
                std::string buffer;
                while (auto data = stream.read()) {
                    buffer += *data;
                    for (auto& [id, bytes] : AdbShellPacket::take(buffer)) {
                        if (id == AdbShellPacket::stdinData && feed >= 0 && !sendAll(feed, bytes)) {
                            ::close(feed); // nobody reads the input any more
                            feed = -1;
                        } else if (id == AdbShellPacket::closeStdin && feed >= 0) {
                            ::close(feed);
                            feed = -1;
                        }
                    }
                }
                if (feed >= 0) {
                    ::close(feed);
                }
            });
        }
    } else {
        io.out = [&](std::string_view data) { stream.write(data); };
        io.err = io.out;
        io.in = [&] { return stream.read(); };
    }
    io.gone = [&] { return stream.closed(); };
    record(command);
    int status = shell.run(command, io);
    if (v2) {
        std::string code(1, static_cast<char>(status & 0xff));
        stream.write(AdbShellPacket::encode(AdbShellPacket::exitStatus, code));
    }
    if (feeder.joinable()) {
        ::close(io.inFd); // a feeder blocked on a full socket wakes
        stream.close(); // and one waiting for the host's next packet
        feeder.join();
    }
}
void AdbDevice::State::serveSocket(AdbStream& stream, std::string_view service) {
    int fd = -1;
    if (service.starts_with("localabstract:") || service.starts_with("localreserved:") ||
        service.starts_with("localfilesystem:")) {
        std::string name(service.substr(service.find(':') + 1));
        if (auto browserEnd = service.starts_with("localabstract:") ? browsers.connect(name) : std::nullopt) {
            if (*browserEnd < 0) {
                return;
            }
            stream.accept();
            adbdBridge(stream, *browserEnd);
            return;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socklen_t length;
        if (service.starts_with("localfilesystem:")) {
            auto path = files.hostPath(name);
            if (!path || path->string().size() >= sizeof address.sun_path) {
                return;
            }
            std::strcpy(address.sun_path, path->c_str());
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->string().size() + 1);
        } else {
            if (name.size() + 1 >= sizeof address.sun_path) {
                return;
            }
            // The abstract namespace: a leading zero byte, then the name.
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        }
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            ::close(fd);
            fd = -1;
        }
    } else if (service.starts_with("tcp:")) {
        const int port = reverses.hostPortOf(std::atoi(std::string(service.substr(4)).c_str()));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        return; // refused: the host sees the stream close at once
    }
    stream.accept();
    adbdBridge(stream, fd);
}
// ---- file sync ----

namespace {

// Bytes of the sync stream, taken as they are needed.
class AdbSyncReader {
public:
    explicit AdbSyncReader(AdbStream& stream) : stream_(stream) { }
    bool take(std::size_t count, std::string& into) {
        while (buffer_.size() < count) {
            auto more = stream_.read();
            if (!more) {
                return false;
            }
            buffer_ += *more;
        }
        into = buffer_.substr(0, count);
        buffer_.erase(0, count);
        return true;
    }

private:
    AdbStream& stream_;
    std::string buffer_;
};

std::string adbSyncHeader(std::string_view id, std::uint32_t value) {
    std::string out(id);
    adbPutWord(out, value);
    return out;
}

std::string adbSyncFail(const std::string& message) {
    return adbSyncHeader("FAIL", static_cast<std::uint32_t>(message.size())) + message;
}

} // namespace

void AdbDevice::State::serveSync(AdbStream& stream) {
    stream.accept();
    AdbSyncReader reader(stream);
    std::string request, path;
    while (reader.take(8, request)) {
        std::string id = request.substr(0, 4);
        std::uint32_t length = adbWord(request, 4);
        if (id == "QUIT" || length > 4096 || !reader.take(length, path)) {
            return;
        }
        if (id == "STAT") {
            auto host = files.hostPath(path);
            struct stat info { };
            std::string reply = "STAT";
            if (host && ::stat(host->c_str(), &info) == 0) {
                adbPutWord(reply, info.st_mode);
                adbPutWord(reply, static_cast<std::uint32_t>(info.st_size));
                adbPutWord(reply, static_cast<std::uint32_t>(info.st_mtime));
            } else {
                adbPutWord(reply, 0);
                adbPutWord(reply, 0);
                adbPutWord(reply, 0);
            }
            stream.write(reply);
        } else if (id == "LIST") {
            auto host = files.hostPath(path);
            std::error_code error;
            if (host && fs::is_directory(*host, error)) {
                for (const auto& entry : fs::directory_iterator(*host, error)) {
                    struct stat info { };
                    if (::lstat(entry.path().c_str(), &info) != 0) {
                        continue;
                    }
                    std::string name = entry.path().filename().string();
                    std::string dent = "DENT";
                    adbPutWord(dent, info.st_mode);
                    adbPutWord(dent, static_cast<std::uint32_t>(info.st_size));
                    adbPutWord(dent, static_cast<std::uint32_t>(info.st_mtime));
                    adbPutWord(dent, static_cast<std::uint32_t>(name.size()));
                    stream.write(dent + name);
                }
            }
            stream.write(std::string("DONE") + std::string(16, '\0'));
        } else if (id == "SEND") {
            // "<path>,<mode>", then DATA pieces and DONE with the time.
            auto comma = path.rfind(',');
            std::string target = comma == std::string::npos ? path : path.substr(0, comma);
            mode_t mode =
                comma == std::string::npos ? 0644 : static_cast<mode_t>(std::stoul(path.substr(comma + 1)));
            auto host = files.hostPath(target);
            std::string file, piece;
            bool ended = false;
            while (reader.take(8, piece)) {
                std::string kind = piece.substr(0, 4);
                std::uint32_t value = adbWord(piece, 4);
                if (kind == "DATA") {
                    if (value > 64 * 1024 || !reader.take(value, piece)) {
                        return;
                    }
                    file += piece;
                } else if (kind == "DONE") {
                    ended = true;
                    break;
                } else {
                    return;
                }
            }
            if (!ended) {
                return;
            }
            std::error_code error;
            if (!host) {
                stream.write(adbSyncFail("secure_mkdirs failed: Operation not permitted"));
                continue;
            }
            fs::create_directories(host->parent_path(), error);
            std::ofstream out(*host, std::ios::binary | std::ios::trunc);
            out.write(file.data(), static_cast<std::streamsize>(file.size()));
            out.close();
            if (!out) {
                stream.write(adbSyncFail("couldn't create file: Permission denied"));
                continue;
            }
            ::chmod(host->c_str(), mode & 07777);
            stream.write(adbSyncHeader("OKAY", 0));
        } else if (id == "RECV") {
            auto host = files.hostPath(path);
            std::ifstream in(host ? *host : fs::path(), std::ios::binary);
            if (!host || !in || fs::is_directory(*host)) {
                stream.write(adbSyncFail("open failed: No such file or directory"));
                continue;
            }
            std::string chunk(64 * 1024, '\0');
            while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
                auto got = static_cast<std::uint32_t>(in.gcount());
                stream.write(adbSyncHeader("DATA", got) + chunk.substr(0, got));
            }
            stream.write(adbSyncHeader("DONE", 0));
        } else {
            stream.write(adbSyncFail("unknown sync request"));
            return;
        }
    }
}
// ---- lifetime ----

AdbDevice::AdbDevice(Options options) : state_(std::make_unique<State>(std::move(options))) {
    State& s = *state_;
    if (s.options.root.empty()) {
        throw std::invalid_argument("the device needs a root folder");
    }
    fs::create_directories(s.options.root / "data/local/tmp");
    fs::create_directories(s.options.root / "sdcard");
    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(s.options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // the host's bridge only, never the network
    if (::bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listenFd, 16) != 0) {
        throw std::system_error(errno, std::generic_category(), "listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    s.boundPort = ntohs(address.sin_port);
}
AdbDevice::~AdbDevice() {
    if (state_->listenFd >= 0) {
        ::close(state_->listenFd);
    }
}

std::uint16_t AdbDevice::port() const {
    return state_->boundPort;
}

std::string AdbDevice::screenName() const {
    return state_->screenName();
}

int AdbDevice::run() {
    State& s = *state_;
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    s.phoneThread.start({.host = &s, .springBoardPID = adbLauncherPID, .deviceName = s.options.model},
                        s.screenName());
    s.packages.placeBuiltInPackages(s.phoneThread.phone().apps());
    s.phoneThread.phone().setInstalledApps(s.packages.installedApps());
    s.guest.bootPhone(s.phoneThread.phone());
    s.framework.start();
    std::thread signalWaiter([&s, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // Once the phone's loop sees the stop it ends the device: this detached thread touches
        // nothing of it after (the main loop shuts the listener down itself).
        s.phoneThread.stop();
    });
    signalWaiter.detach();
    std::thread acceptor([&s] {
        for (;;) {
            int fd = ::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto connection = std::make_shared<AdbConnection>(
                fd, s.workers, [&s] { return s.banner(); },
                [&s](std::shared_ptr<AdbStream> stream, std::string service) {
                    s.serve(std::move(stream), std::move(service));
                });
            std::thread([connection, ticket = s.workers.enter()] { connection->run(); }).detach();
        }
    });
    s.logs.add(1000, 'I', "SystemServer", "The testbed phone " + s.options.serial + " is up.");
    s.phoneThread.serve();
    ::shutdown(s.listenFd, SHUT_RDWR);
    acceptor.join();
    s.framework.stop();
    s.phoneThread.unlinkScreen();
    if (!s.workers.drain(10s)) {
        // A stream still busy would use the state after it is gone: the process ends here instead.
        std::cerr << "testbed-adbd: a stream was still busy when the device stopped\n";
        std::_Exit(0);
    }
    return 0;
}

} // namespace obrisk::testbed
