#include "AdbDevice.h"

#include "AdbDeviceImpl.h"
#include "DeviceManagement/AndroidRelease.h"
#include "Platform/Simulator/TestbedScreen.h"
#include "Runtime/Clock.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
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
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto adbdFrameInterval = 16ms;

} // namespace

bool adbdSendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool adbdReadExactly(int fd, std::string& into, std::size_t count) {
    into.resize(count);
    std::size_t have = 0;
    while (have < count) {
        ssize_t got = ::recv(fd, into.data() + have, count - have, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        have += static_cast<std::size_t>(got);
    }
    return true;
}

// One transport from the host's bridge server: packets in on its own thread, out under a lock.
class AdbConnection : public std::enable_shared_from_this<AdbConnection> {
public:
    AdbConnection(AdbDevice::State& device, int fd) : device_(device), fd_(fd) { }
    ~AdbConnection() { ::close(fd_); }

    bool send(const AdbPacket& packet) {
        std::lock_guard lock(writeMutex_);
        return adbdSendAll(fd_, packet.encode());
    }
    std::uint32_t maxPayload() const { return maxPayload_; }

    void forget(std::uint32_t localID) {
        std::lock_guard lock(streamsMutex_);
        streams_.erase(localID);
    }

    // Opens a stream from this device to the host's `service`; the host answers it or closes it.
    std::shared_ptr<AdbStream> open(const std::string& service) {
        std::shared_ptr<AdbStream> stream;
        {
            std::lock_guard lock(streamsMutex_);
            std::uint32_t id = nextID_++;
            stream = std::make_shared<AdbStream>(shared_from_this(), id, 0);
            streams_[id] = stream;
        }
        if (!send({AdbPacket::open, stream->localID(), 0, service + '\0'})) {
            stream->closedByHost();
        }
        return stream;
    }

    void run() {
        device_.workers.watch(fd_);
        std::string header, payload;
        while (adbdReadExactly(fd_, header, AdbPacket::headerSize)) {
            auto length = AdbPacket::payloadLength(header);
            if (!length || !adbdReadExactly(fd_, payload, *length)) {
                break;
            }
            handle(AdbPacket::decode(header, std::move(payload)));
            payload.clear();
        }
        device_.workers.forget(fd_);
        std::map<std::uint32_t, std::shared_ptr<AdbStream>> streams;
        {
            std::lock_guard lock(streamsMutex_);
            streams.swap(streams_);
        }
        for (auto& [id, stream] : streams) {
            stream->closedByHost();
        }
    }

private:
    void handle(AdbPacket packet) {
        switch (packet.command) {
        case AdbPacket::connect: {
            maxPayload_ = std::clamp<std::uint32_t>(packet.arg1, 4096, AdbPacket::maxPayload);
            const auto& properties = device_.properties;
            std::string banner = "device::ro.product.name=" + properties.at("ro.product.name") +
                                 ";ro.product.model=" + properties.at("ro.product.model") +
                                 ";ro.product.device=" + properties.at("ro.product.device") +
                                 ";features=shell_v2,cmd,fixed_push_mkdir";
            send({AdbPacket::connect, AdbPacket::version, maxPayload_, banner});
            break;
        }
        case AdbPacket::open: {
            std::string service = packet.payload;
            while (!service.empty() && service.back() == '\0') {
                service.pop_back();
            }
            std::shared_ptr<AdbStream> stream;
            {
                std::lock_guard lock(streamsMutex_);
                std::uint32_t id = nextID_++;
                stream = std::make_shared<AdbStream>(shared_from_this(), id, packet.arg0);
                streams_[id] = stream;
            }
            std::thread([&device = device_, stream, service, ticket = device_.workers.enter()] {
                try {
                    device.serve(stream, service);
                } catch (const std::exception&) {
                    stream->close(); // the device is ending under it
                }
            }).detach();
            break;
        }
        case AdbPacket::okay:
            if (auto stream = find(packet.arg1)) {
                stream->acknowledged(packet.arg0);
            }
            break;
        case AdbPacket::write:
            if (auto stream = find(packet.arg1)) {
                send({AdbPacket::okay, packet.arg1, packet.arg0, {}});
                stream->delivered(std::move(packet.payload));
            }
            break;
        case AdbPacket::close:
            if (auto stream = find(packet.arg1)) {
                stream->closedByHost();
                forget(packet.arg1);
            }
            break;
        default:
            break; // no authentication: the device trusts the loopback host
        }
    }

    std::shared_ptr<AdbStream> find(std::uint32_t id) {
        std::lock_guard lock(streamsMutex_);
        auto found = streams_.find(id);
        return found == streams_.end() ? nullptr : found->second;
    }

    AdbDevice::State& device_;
    int fd_;
    std::mutex writeMutex_;
    std::mutex streamsMutex_;
    std::map<std::uint32_t, std::shared_ptr<AdbStream>> streams_;
    std::uint32_t nextID_ = 1;
    std::uint32_t maxPayload_ = AdbPacket::maxPayload;
};

AdbStream::AdbStream(std::shared_ptr<AdbConnection> connection, std::uint32_t localID, std::uint32_t remoteID)
    : connection_(std::move(connection)), localID_(localID), remoteID_(remoteID),
      acknowledged_(remoteID != 0), refusable_(remoteID != 0) { }

bool AdbStream::write(std::string_view data) {
    std::size_t chunk = connection_->maxPayload();
    while (!data.empty()) {
        std::uint32_t remote = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return acknowledged_ || closed_; });
            if (closed_) {
                return false;
            }
            acknowledged_ = false;
            remote = remoteID_;
        }
        std::string_view piece = data.substr(0, chunk);
        if (!connection_->send({AdbPacket::write, localID_, remote, std::string(piece)})) {
            closedByHost();
            return false;
        }
        data.remove_prefix(piece.size());
    }
    return true;
}

void AdbStream::accept() {
    {
        std::lock_guard lock(mutex_);
        refusable_ = false;
    }
    connection_->send({AdbPacket::okay, localID_, remoteID_, {}});
}

std::optional<std::string> AdbStream::read() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !incoming_.empty() || closed_; });
    if (incoming_.empty()) {
        return std::nullopt;
    }
    std::string data = std::move(incoming_.front());
    incoming_.pop_front();
    return data;
}

void AdbStream::close() {
    std::uint32_t remote = 0;
    std::uint32_t local = localID_;
    {
        std::lock_guard lock(mutex_);
        if (closeSent_) {
            return;
        }
        closeSent_ = true;
        closed_ = true;
        remote = remoteID_;
        // A service the host opened and this device never accepted is refused with no local end:
        // the host matches a close naming one only against a stream that was accepted, and would
        // otherwise wait on the refused one for good.
        if (refusable_) {
            local = 0;
        }
    }
    changed_.notify_all();
    connection_->send({AdbPacket::close, local, remote, {}});
    connection_->forget(localID_);
}

bool AdbStream::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void AdbStream::acknowledged(std::uint32_t remoteID) {
    {
        std::lock_guard lock(mutex_);
        acknowledged_ = true;
        if (remoteID_ == 0) {
            remoteID_ = remoteID;
        }
    }
    changed_.notify_all();
}

void AdbStream::delivered(std::string data) {
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(data));
    }
    changed_.notify_all();
}

void AdbStream::closedByHost() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

// ---- the device ----

AdbDevice::State::State(Options given) : options(std::move(given)) {
    properties = {
        {"ro.serialno", options.serial},
        {"ro.boot.serialno", options.serial},
        {"ro.product.model", options.model},
        {"ro.product.name", "testbed_phone"},
        {"ro.product.device", "testbed"},
        {"ro.product.manufacturer", "Obrisk"},
        {"ro.product.brand", "obrisk"},
        {"ro.product.cpu.abi", "x86_64"},
        {"ro.build.version.release", AndroidRelease::name(options.apiLevel).value_or("14")},
        {"ro.build.version.sdk", std::to_string(options.apiLevel)},
        {"ro.build.type", "userdebug"},
        {"ro.debuggable", "1"},
        {"sys.boot_completed", "1"},
        {"persist.sys.locale", "en-US"},
    };
    settings["global"] = {{"adb_enabled", "1"}, {"development_settings_enabled", "1"}};
    settings["system"] = {{"accelerometer_rotation", "0"}, {"user_rotation", "0"}};
    settings["secure"] = {{"android_id", "0123456789abcdef"}};
    bootGuest();
}

AdbDevice::State::~State() {
    stopBrowser();
    stopWebView();
    stopNetDemo();
    std::map<std::string, std::shared_ptr<Reverse>> ending;
    {
        std::lock_guard lock(mutex);
        ending.swap(reverses);
    }
    for (auto& [spec, reverse] : ending) {
        endReverse(reverse);
    }
}

std::string AdbDevice::State::packageOf(const std::string& bundleID) {
    // The phone's system apps go by their platform's names here.
    if (bundleID == "com.apple.springboard") {
        return "com.android.launcher";
    }
    if (bundleID == "com.apple.Preferences") {
        return "com.android.settings";
    }
    if (bundleID == "com.apple.mobilenotes") {
        return "local.obrisk.testbed.notes";
    }
    if (bundleID == "com.apple.mobilesafari") {
        return "local.obrisk.testbed.browser";
    }
    return bundleID;
}

std::string AdbDevice::State::bundleOf(const std::string& package) {
    for (const char* bundle : {"com.apple.springboard", "com.apple.Preferences", "com.apple.mobilenotes",
                               "com.apple.mobilesafari"}) {
        if (packageOf(bundle) == package) {
            return bundle;
        }
    }
    return package;
}

int AdbDevice::State::startApp(const std::string& bundleID) {
    int pid;
    {
        std::lock_guard lock(mutex);
        pid = pids[packageOf(bundleID)] = nextPID++;
    }
    addLog(1000, 'I', "ActivityManager", "Start proc " + std::to_string(pid) + ":" + packageOf(bundleID));
    if (bundleID == NetDemoProcess::bundleID) {
        startNetDemo();
    }
    return pid;
}

void AdbDevice::State::stopApp(const std::string& bundleID) {
    std::string package = packageOf(bundleID);
    int pid = 0;
    {
        std::lock_guard lock(mutex);
        if (auto found = pids.find(package); found != pids.end()) {
            pid = found->second;
            pids.erase(found);
        }
    }
    if (pid) {
        addLog(1000, 'I', "ActivityManager", "Killing " + std::to_string(pid) + ":" + package);
    }
    if (package == browserPackage) {
        stopBrowser();
    } else if (package == webViewPackage) {
        stopWebView();
    } else if (package == NetDemoProcess::bundleID) {
        stopNetDemo();
    }
    phone->appEnded(bundleID);
}

std::pair<std::string, int> AdbDevice::State::logWriter(const std::string& bundleID) {
    if (bundleID.empty()) {
        return {"SystemUI", 1000};
    }
    std::lock_guard lock(mutex);
    std::string tag = packageOf(bundleID);
    auto found = pids.find(tag);
    return {tag, found == pids.end() ? 1000 : found->second};
}

void AdbDevice::State::log(const std::string& bundleID, const std::string& message) {
    auto [tag, pid] = logWriter(bundleID);
    addLog(pid, 'I', tag, message);
}

void AdbDevice::State::logAll(const std::string& bundleID, const std::vector<PhoneLogLine>& lines) {
    static constexpr char priorities[] = {'D', 'I', 'W', 'E', 'F'};
    auto [tag, pid] = logWriter(bundleID);
    {
        std::lock_guard lock(mutex);
        const auto now = (options.clock ? *options.clock : Clock::live()).wallNow();
        for (const auto& line : lines) {
            // A late line keeps the time its writer took, so it sits after newer ones, as lines of
            // two threads racing to the log do.
            logLines.push_back({now - std::chrono::milliseconds(line.lateMilliseconds), pid,
                                priorities[static_cast<int>(line.level)], tag, line.message});
        }
        while (logLines.size() > logKept) {
            logLines.pop_front();
            ++logFirst;
        }
    }
    logged.notify_all();
}

void AdbDevice::State::addLog(int pid, char priority, std::string tag, std::string message) {
    {
        std::lock_guard lock(mutex);
        logLines.push_back({(options.clock ? *options.clock : Clock::live()).wallNow(), pid, priority,
                            std::move(tag), std::move(message)});
        if (logLines.size() > logKept) {
            logLines.pop_front();
            ++logFirst;
        }
    }
    logged.notify_all();
}

std::optional<fs::path> AdbDevice::State::hostPath(const std::string& devicePath,
                                                   const std::string& user) const {
    if (!devicePath.starts_with("/")) {
        return std::nullopt;
    }
    fs::path relative = fs::path(devicePath).lexically_normal().relative_path();
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty()) {
            parts.push_back(part.string());
        }
    }
    // /data/data/<package> is the same folder as /data/user/0/<package>.
    if (parts.size() >= 2 && parts[0] == "data" && parts[1] == "data") {
        parts.erase(parts.begin() + 1);
        parts.insert(parts.begin() + 1, {"user", "0"});
    }
    bool underData = !parts.empty() && parts[0] == "data";
    bool appsData = underData && parts.size() >= 2 && parts[1] == "user";
    bool ownData = appsData && parts.size() >= 4 && parts[2] == "0" && parts[3] == user;
    // The shell reaches no app's data folder; an app reaches its own and nothing else under /data.
    if (user.empty() ? appsData && parts.size() >= 4 : underData && !ownData) {
        return std::nullopt;
    }
    fs::path host = options.root;
    for (const auto& part : parts) {
        host /= part;
    }
    return host;
}

void AdbDevice::State::record(const std::string& commandLine) {
    if (options.record.empty()) {
        return;
    }
    std::lock_guard lock(recordMutex);
    std::ofstream out(options.record, std::ios::binary | std::ios::app);
    out << commandLine << '\0';
}

std::string AdbDevice::State::devicePath(const AdbShellIO& io, const std::string& path) {
    std::string absolute = path.starts_with("/") ? path : io.cwd + "/" + path;
    std::string normal = fs::path(absolute).lexically_normal().string();
    while (normal.size() > 1 && normal.ends_with("/")) {
        normal.pop_back();
    }
    return normal;
}

std::optional<fs::path> AdbDevice::State::hostPath(const AdbShellIO& io, const std::string& path) const {
    return hostPath(devicePath(io, path), io.user);
}

std::string AdbDevice::State::screenshot(bool png) {
    std::vector<std::uint8_t> bgra = onPhone([](Phone& shown) {
        std::vector<std::uint8_t> copy(1170 * 2532 * 4);
        shown.render(copy.data(), 1170, 2532, 1170 * 4);
        return copy;
    });
    // Android's screen turns with the device: the panel's portrait picture turned to match.
    PhoneOrientation orientation = onPhone([](Phone& shown) { return shown.orientation(); });
    QImage image(bgra.data(), 1170, 2532, 1170 * 4, QImage::Format_ARGB32);
    int degrees = orientation == PhoneOrientation::landscapeLeft        ? -90
                  : orientation == PhoneOrientation::landscapeRight     ? 90
                  : orientation == PhoneOrientation::portraitUpsideDown ? 180
                                                                        : 0;
    QImage turned = (degrees ? image.transformed(QTransform().rotate(degrees)) : image.copy())
                        .convertToFormat(QImage::Format_RGBA8888);
    if (png) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        turned.save(&buffer, "PNG");
        return bytes.toStdString();
    }
    std::string raw;
    adbPutWord(raw, static_cast<std::uint32_t>(turned.width()));
    adbPutWord(raw, static_cast<std::uint32_t>(turned.height()));
    adbPutWord(raw, 1); // RGBA_8888
    adbPutWord(raw, 0); // colour space: unknown
    for (int y = 0; y < turned.height(); ++y) {
        raw.append(reinterpret_cast<const char*>(turned.constScanLine(y)),
                   static_cast<std::size_t>(turned.width()) * 4);
    }
    return raw;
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
        serveReverse(*stream, rest);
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
                        if (id == AdbShellPacket::stdinData && feed >= 0 && !adbdSendAll(feed, bytes)) {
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
    int status = shell(command, io);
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

namespace {

// Carries bytes both ways between a stream and a socket until either side ends; closes the socket.
void adbdBridge(AdbStream& stream, int fd) {
    // Host to socket on this thread, socket to host on another.
    std::thread back([&stream, fd] {
        char buffer[64 * 1024];
        for (;;) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0 || !stream.write(std::string_view(buffer, static_cast<std::size_t>(got)))) {
                break;
            }
        }
        stream.close();
    });
    while (auto data = stream.read()) {
        if (!adbdSendAll(fd, *data)) {
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    back.join();
    ::close(fd);
}

} // namespace

void AdbDevice::State::serveSocket(AdbStream& stream, std::string_view service) {
    int fd = -1;
    if (service.starts_with("localabstract:") || service.starts_with("localreserved:") ||
        service.starts_with("localfilesystem:")) {
        std::string name(service.substr(service.find(':') + 1));
        if (auto browserEnd =
                service.starts_with("localabstract:") ? connectBrowserSocket(name) : std::nullopt) {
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
            auto path = hostPath(name);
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
        const int port = hostPortOf(std::atoi(std::string(service.substr(4)).c_str()));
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

void AdbDevice::State::endReverse(const std::shared_ptr<Reverse>& reverse) {
    ::shutdown(reverse->listenFd, SHUT_RDWR); // wakes the accepter
    if (reverse->accepter.joinable()) {
        reverse->accepter.join();
    }
    ::close(reverse->listenFd);
}

// reverse:forward[:norebind]:<tcp:N>;<host end>, reverse:killforward:<tcp:N>, reverse:killforward-all,
// reverse:list-forward. Answers as the device's bridge does: OKAY (and the port chosen for tcp:0),
// the listing as a length-prefixed text, or FAIL with a length-prefixed reason.
void AdbDevice::State::serveReverse(AdbStream& stream, std::string request) {
    auto counted = [](const std::string& text) {
        char length[5];
        std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(text.size()));
        return length + text;
    };
    stream.accept();
    auto fail = [&](const std::string& reason) { stream.write("FAIL" + counted(reason)); };
    if (request == "list-forward") {
        std::string listing;
        std::lock_guard lock(mutex);
        for (const auto& [spec, reverse] : reverses) {
            listing += "host " + spec + " " + reverse->remote + "\n";
        }
        stream.write(counted(listing));
        return;
    }
    if (request == "killforward-all" || request.starts_with("killforward:")) {
        std::vector<std::shared_ptr<Reverse>> ending;
        {
            std::lock_guard lock(mutex);
            if (request == "killforward-all") {
                for (auto& [spec, reverse] : reverses) {
                    ending.push_back(reverse);
                }
                reverses.clear();
            } else if (auto found = reverses.find(request.substr(12)); found != reverses.end()) {
                ending.push_back(found->second);
                reverses.erase(found);
            }
        }
        if (ending.empty() && request != "killforward-all") {
            fail("listener '" + request.substr(12) + "' not found");
            return;
        }
        for (auto& reverse : ending) {
            endReverse(reverse);
        }
        stream.write("OKAY");
        return;
    }
    if (!request.starts_with("forward:")) {
        fail("unknown reverse request");
        return;
    }
    std::string rule = request.substr(8);
    bool noRebind = rule.starts_with("norebind:");
    if (noRebind) {
        rule = rule.substr(9);
    }
    auto semicolon = rule.find(';');
    std::string local = rule.substr(0, semicolon);
    std::string remote = semicolon == std::string::npos ? "" : rule.substr(semicolon + 1);
    if (!local.starts_with("tcp:") || remote.empty()) {
        fail("cannot bind listener: unsupported socket address '" + local + "'");
        return;
    }
    std::shared_ptr<Reverse> replaced;
    {
        std::lock_guard lock(mutex);
        if (auto found = reverses.find(local); found != reverses.end()) {
            if (noRebind) {
                fail("cannot rebind existing socket");
                return;
            }
            replaced = found->second;
            reverses.erase(found);
        }
    }
    if (replaced) {
        endReverse(replaced);
    }
    // The device's ports are this machine's loopback ports, but for a named device port, which
    // listens on a loopback port of the system's choice: a device port such as 8989 then never
    // collides with this machine's own service on it, nor with another testbed device's.
    const int devicePort = std::atoi(local.c_str() + 4);
    if (devicePort < 0 || devicePort > 65535) {
        fail("cannot bind listener: bad port '" + local + "'");
        return;
    }
    auto reverse = std::make_shared<Reverse>();
    reverse->remote = remote;
    reverse->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int reuse = 1;
    ::setsockopt(reverse->listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(reverse->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(reverse->listenFd, 16) != 0 ||
        ::getsockname(reverse->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail(std::string("cannot bind listener: ") + std::strerror(errno));
        ::close(reverse->listenFd);
        return;
    }
    reverse->port = ntohs(address.sin_port);
    std::string spec = "tcp:" + std::to_string(devicePort == 0 ? reverse->port : devicePort);
    // Each connection opens a stream to the host's end through the connection that made the rule;
    // once that connection is gone, connections are refused.
    std::weak_ptr<AdbConnection> through = stream.connection();
    reverse->accepter = std::thread([listenFd = reverse->listenFd, remote, through] {
        for (;;) {
            int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return;
            }
            auto connection = through.lock();
            if (!connection) {
                ::close(client);
                continue;
            }
            std::thread([stream = connection->open(remote), client] {
                adbdBridge(*stream, client);
            }).detach();
        }
    });
    {
        std::lock_guard lock(mutex);
        reverses[spec] = reverse;
    }
    stream.write(local == "tcp:0" ? "OKAY" + counted(std::to_string(reverse->port)) : std::string("OKAY"));
}

int AdbDevice::State::hostPortOf(int devicePort) {
    std::lock_guard lock(mutex);
    const auto found = reverses.find("tcp:" + std::to_string(devicePort));
    return found == reverses.end() ? devicePort : found->second->port;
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
            auto host = hostPath(path);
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
            auto host = hostPath(path);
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
            auto host = hostPath(target);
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
            auto host = hostPath(path);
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
    return "/obrisk-testbed-adb-" + state_->options.serial;
}

int AdbDevice::run() {
    State& s = *state_;
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    s.phone = std::make_unique<Phone>(
        Phone::Config{.host = &s,
                      .springBoardPID = adbLauncherPID,
                      .now = [&s] { return s.phoneTime ? *s.phoneTime : Phone::Clock::now(); },
                      .deviceName = s.options.model});
    s.screen = std::make_unique<TestbedScreenWriter>(screenName(), 1170, 2532, 1);
    s.pixels.assign(s.screen->bytesPerRow() * s.screen->height(), 0);
    s.placeNetDemoPackage();
    s.loadInstalledPackages();
    s.bootPhoneState(*s.phone);
    s.startFramework();
    std::thread signalWaiter([&s, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // Everything under the lock, nothing after it: once the main loop sees `stopping` it ends the
        // device, and this detached thread must not touch the device's state any more (the main loop
        // shuts the listener down itself).
        std::lock_guard lock(s.tasksMutex);
        s.stopping = true;
        s.tasksChanged.notify_all();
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
            auto connection = std::make_shared<AdbConnection>(s, fd);
            std::thread([connection, ticket = s.workers.enter()] { connection->run(); }).detach();
        }
    });
    s.addLog(1000, 'I', "SystemServer", "The testbed phone " + s.options.serial + " is up.");
    for (;;) {
        std::deque<std::function<void()>> work;
        Phone::Clock::time_point took;
        {
            std::unique_lock lock(s.tasksMutex);
            auto wake = std::chrono::steady_clock::now() + 1s;
            if (auto deadline = s.phone->nextDeadline()) {
                wake = std::min(wake, *deadline);
            }
            if (s.phone->needsRender()) {
                wake = std::min(wake, s.lastPublish + adbdFrameInterval);
            }
            s.tasksChanged.wait_until(lock, wake, [&] { return s.stopping || !s.tasks.empty(); });
            if (s.stopping) {
                break;
            }
            work.swap(s.tasks);
            took = Phone::Clock::now();
        }
        for (auto& task : work) {
            task();
        }
        s.phoneTime = took;
        s.phone->advance();
        s.phoneTime.reset();
        if (s.phone->needsRender() && std::chrono::steady_clock::now() - s.lastPublish >= adbdFrameInterval) {
            s.phone->render(s.pixels.data(), s.screen->width(), s.screen->height(), s.screen->bytesPerRow());
            if (s.options.drawSeconds > 0) {
                std::this_thread::sleep_for(std::chrono::duration<double>(s.options.drawSeconds));
            }
            s.screen->publish(s.pixels.data());
            s.lastPublish = std::chrono::steady_clock::now();
        }
    }
    // Work handed to the phone from now on is refused (stopping is set), and work still queued is
    // dropped: its waiters get a broken promise instead of waiting for a loop that has ended.
    {
        std::lock_guard lock(s.tasksMutex);
        s.tasks.clear();
    }
    ::shutdown(s.listenFd, SHUT_RDWR);
    acceptor.join();
    s.stopFramework();
    s.screen->unlink();
    if (!s.workers.drain(10s)) {
        // A stream still busy would use the state after it is gone: the process ends here instead.
        std::cerr << "testbed-adbd: a stream was still busy when the device stopped\n";
        std::_Exit(0);
    }
    return 0;
}

AdbDevice::State::Workers::Ticket AdbDevice::State::Workers::enter() {
    std::lock_guard lock(mutex_);
    ++running_;
    return Ticket(this);
}

void AdbDevice::State::Workers::leave() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) {
        idle_.notify_all();
    }
}

void AdbDevice::State::Workers::watch(int fd) {
    std::lock_guard lock(mutex_);
    sockets_.insert(fd);
    if (draining_) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

void AdbDevice::State::Workers::forget(int fd) {
    std::lock_guard lock(mutex_);
    sockets_.erase(fd);
}

bool AdbDevice::State::Workers::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    draining_ = true;
    for (int fd : sockets_) {
        ::shutdown(fd, SHUT_RDWR);
    }
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

} // namespace obrisk::testbed
