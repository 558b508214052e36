// The stand-in SDK's emulator, at <sdk>/emulator/emulator:
//   emulator -avd <name> [-port <console port>] [-grpc <port>] [other options, accepted and ignored]
//   emulator -list-avds
// It boots the AVD as the testbed's Android face: testbed-adbd on the port after the console's,
// announced to the adb server (so "adb devices" lists emulator-<port>), the stand-in controller
// service on the gRPC port with a token, the running-emulator file the app's discovery reads,
// "hardware-qemu.ini.lock" in the AVD folder while it runs, and the console (banner, token
// "auth", "avd name", "avd status", "avd snapshot list|save|load|delete <name>", "kill", "help",
// "quit"; a refusal is a "KO: ..." line). SIGTERM or SIGINT stop it as "kill" does. A snapshot is
// "snapshots/<name>/" in the AVD folder: "snapshot.pb" and a copy of the device's folder (its
// settings, guest state and boot id, and the phone's running state the guest hands over on a
// save: the open apps, their pages and typed text), so a load, or a start with "-snapshot <name>",
// brings back that guest, its screen and its boot id. "hardware-qemu.ini" is written at each start from
// config.ini. A "testbed-avd-name" file in the AVD folder makes "avd name" answer that name instead, as
// another emulator that took the serial would, a "testbed-reboot" file put there restarts the guest
// once (a new boot id, its data kept; the file goes), and while a "testbed-stream-frozen" file is
// there the controller's streams send their last picture again (a stream that stopped following its
// guest; a stream opened meanwhile starts with the screen as it is). Keys of the AVD's config.ini play
// troubled boots: "testbed.boot.delay" (seconds before the guest starts), "testbed.exit.early=yes" (quits
// while starting), "testbed.sigterm=ignore" and "testbed.services.missing" (services, comma-separated, the
// guest's service checks do not find). Once booted it writes "testbed-ready" in the AVD folder: the boot-time
// clock's nanoseconds at that moment; and "testbed-screen": the name of the guest's shared-memory screen,
// which is the guest's alone (the serial and a random part, so that an emulator of the same serial
// in another network, another run's, never meets it), the same across the guest's restarts.

#include "FakeEmulatorService.h"
#include "Platform/Simulator/TestbedScreen.h"
#include "SdkLayout.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace obrisk::testbed;

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    char byte = 1;
    [[maybe_unused]] auto ignored = ::write(signalPipe[1], &byte, 1);
}

std::string randomText(std::size_t length) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += alphabet[device() % alphabet.size()];
    }
    return text;
}

// A loopback listener on `port`; -1 when it is taken.
int listenOn(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool portFree(int port) {
    int fd = listenOn(port);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Tells the adb server that an emulator's adb port is up, as the real emulator does.
void announce(int adbPort) {
    int serverPort = 5037;
    if (const char* port = std::getenv("ANDROID_ADB_SERVER_PORT"); port && std::atoi(port) > 0) {
        serverPort = std::atoi(port);
    }
    int fd = connectTo(serverPort);
    if (fd < 0) {
        return; // a server started later finds the emulator by scanning the emulator ports
    }
    std::string request = "host:emulator:" + std::to_string(adbPort);
    char length[5];
    std::snprintf(length, sizeof length, "%04zx", request.size());
    sendAll(fd, std::string(length) + request);
    char reply[4];
    [[maybe_unused]] auto got = ::recv(fd, reply, sizeof reply, 0);
    ::close(fd);
}

fs::path runningFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        return fs::path(runtime) / "avd" / "running";
    }
    const passwd* entry = ::getpwuid(::getuid());
    std::string user = entry && entry->pw_name ? entry->pw_name : std::to_string(::getuid());
    return fs::path("/tmp") / ("android-" + user) / "avd" / "running";
}

// The console's token: the file's content, made on first use; empty means no authentication. A new
// token is written whole under a name of its own and then linked into place, so a reader (adb
// authenticating, another emulator starting beside this one) finds no file or the whole token, and
// of two emulators making one at once the first to link it wins and the other reads it.
std::string consoleToken() {
    fs::path file = userHome() / ".emulator_console_auth_token";
    auto stored = [&file]() -> std::optional<std::string> {
        std::ifstream in(file);
        if (!in) {
            return std::nullopt;
        }
        std::string token;
        std::getline(in, token);
        return token;
    };
    if (auto token = stored()) {
        return *token;
    }
    std::string token = randomText(16);
    fs::path draft = file;
    draft += ".draft-" + std::to_string(::getpid());
    const int out = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        return token;
    }
    const bool written = ::write(out, token.data(), token.size()) == static_cast<ssize_t>(token.size());
    ::close(out);
    const bool linked = written && ::link(draft.c_str(), file.c_str()) == 0;
    ::unlink(draft.c_str());
    if (!linked) {
        if (auto other = stored()) {
            return *other;
        }
    }
    return token;
}

struct Child {
    pid_t pid = -1;
    int port = 0;
};

// What the guest is started with: its folder, identity and the services its boot leaves out.
struct Guest {
    fs::path root;
    std::string serial;
    std::string screen; // the shared-memory screen's name
    int port = 0;
    std::string model;
    std::string missingServices;
    std::string avd;
    int apiLevel = 34;
};

// The API level of a system image from its folder ("system-images/android-36/default/x86_64/").
int imageApiLevel(std::string_view sysdir) {
    constexpr std::string_view marker = "android-";
    std::size_t at = sysdir.find(marker);
    int level = 0;
    if (at != std::string_view::npos) {
        const char* digits = sysdir.data() + at + marker.size();
        std::from_chars(digits, sysdir.data() + sysdir.size(), level);
    }
    return level > 0 ? level : 34;
}

Child startDevice(const Guest& guest, bool resume = false) {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    std::string program = (self.parent_path() / "testbed-adbd").string();
    std::vector<std::string> arguments{program,
                                       "--root",
                                       guest.root.string(),
                                       "--serial",
                                       guest.serial,
                                       "--screen",
                                       guest.screen,
                                       "--port",
                                       std::to_string(guest.port),
                                       "--model",
                                       guest.model,
                                       "--resume",
                                       resume ? "yes" : "no",
                                       "--missing-services",
                                       guest.missingServices,
                                       "--avd-name",
                                       guest.avd,
                                       "--api-level",
                                       std::to_string(guest.apiLevel)};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {};
    }
    // The device goes with the emulator, however the emulator ends (a real emulator's guest does).
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (child.pid < 0) {
        ::close(pipeFds[0]);
        return {};
    }
    std::string line;
    char c;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    ::close(pipeFds[0]);
    child.port = std::atoi(line.c_str());
    return child;
}

void stopDevice(Child& child) {
    if (child.pid <= 0) {
        return;
    }
    ::kill(child.pid, SIGTERM);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) { }
    child.pid = -1;
}

// The device's folder copied as the guest's disk would be: folders, files and links; its sockets
// and pipes belong to the running device and are left out.
void copyDeviceTree(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_directories(to, error);
    for (fs::recursive_directory_iterator entries(from, fs::directory_options::none, error), end;
         !error && entries != end; entries.increment(error)) {
        fs::path target = to / fs::relative(entries->path(), from);
        fs::file_status status = entries->symlink_status(error);
        if (fs::is_directory(status)) {
            fs::create_directories(target, error);
        } else if (fs::is_symlink(status)) {
            fs::copy_symlink(entries->path(), target, error);
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(entries->path(), target, fs::copy_options::overwrite_existing, error);
        }
        error.clear();
    }
}

// Asks the running guest to put its memory's state (the phone's open apps and typed text) in its
// folder before the folder is saved: nothing to ask when the guest has no framework socket, false
// when it has one and did not confirm.
bool keepGuestMemory(const fs::path& deviceRoot) {
    const fs::path path = deviceRoot / "dev/socket/obrisk-framework";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!fs::exists(path) || path.string().size() >= sizeof address.sun_path) {
        return true;
    }
    std::strcpy(address.sun_path, path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    constexpr char savePhone = static_cast<char>(204);
    sendAll(fd, std::string{savePhone, 0, 0, 0, 0});
    char head[5];
    std::size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = ::recv(fd, head + got, sizeof head - got, 0);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == sizeof head && head[0] == 0;
}

// A name the console takes for a snapshot folder of the AVD.
bool snapshotName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.size() <= 128;
}

// The snapshots of the AVD: the folders under snapshots/ that hold a snapshot.pb.
std::vector<std::string> savedSnapshots(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entries(folder / "snapshots", error), end; !error && entries != end;
         entries.increment(error)) {
        if (fs::is_regular_file(entries->path() / "snapshot.pb")) {
            names.push_back(entries->path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Puts the saved device folder of `snapshot` in place of the device's own.
bool restoreDevice(const fs::path& snapshot, const fs::path& deviceRoot) {
    if (!fs::is_regular_file(snapshot / "snapshot.pb") || !fs::is_directory(snapshot / "device")) {
        return false;
    }
    std::error_code error;
    fs::remove_all(deviceRoot, error);
    copyDeviceTree(snapshot / "device", deviceRoot);
    return true;
}

// The guest's user data lives in the device folder; "userdata-qemu.img" stands for the real
// emulator's user-data image beside it. A real emulator that finds no image (a new AVD, or Wipe Data)
// boots a fresh guest from the system image, and so does this one: a device folder that carries the
// image's mark while the image is gone was wiped. A device folder from before the image stood for
// it carries no mark and keeps its data.
constexpr const char* userDataImage = "userdata-qemu.img";
constexpr const char* userDataMark = "data/.userdata-qemu"; // on the guest's user-data partition

void freshGuestAfterWipe(const fs::path& folder, const fs::path& deviceRoot) {
    std::error_code error;
    if (!fs::exists(folder / userDataImage, error) && fs::exists(deviceRoot / userDataMark, error)) {
        fs::remove_all(deviceRoot, error);
    }
}

void markUserData(const fs::path& folder, const fs::path& deviceRoot) {
    std::error_code error;
    if (!fs::exists(folder / userDataImage, error)) {
        std::ofstream(folder / userDataImage)
            << "testbed user data: " << deviceRoot.filename().string() << "\n";
    }
    if (!fs::exists(deviceRoot / userDataMark, error)) {
        fs::create_directories((deviceRoot / userDataMark).parent_path(), error);
        std::ofstream(deviceRoot / userDataMark) << userDataImage << "\n";
    }
}

// The hardware file a real emulator writes at each start, from the AVD's hardware settings.
void writeHardware(const fs::path& folder, const std::map<std::string, std::string>& config) {
    std::ofstream hardware(folder / "hardware-qemu.ini");
    hardware << "hw.cpu.arch = x86_64\n";
    for (const auto& [key, value] : config) {
        if (key.starts_with("hw.") && key != "hw.cpu.arch") {
            hardware << key << " = " << value << "\n";
        }
    }
}

struct Connection {
    int fd = -1;
    std::string pending;
    bool authenticated = false;
};

class Console {
public:
    // Answers "avd snapshot <verb> [name]" with its reply lines.
    using Snapshots = std::function<std::string(const std::vector<std::string>& command)>;

    Console(std::string avd, std::string token, fs::path tokenFile, Snapshots snapshots)
        : avd_(std::move(avd)), token_(std::move(token)), tokenFile_(std::move(tokenFile)),
          snapshots_(std::move(snapshots)) { }

    // The AVD folder, where "testbed-avd-name" (when present) names another AVD: the console then
    // answers as the emulator that has taken this serial would.
    void setFolder(fs::path folder) { folder_ = std::move(folder); }

    std::string banner() const {
        if (token_.empty()) {
            return "Android Console: type 'help' for a list of commands\r\nOK\r\n";
        }
        return "Android Console: Authentication required\r\n"
               "Android Console: type 'auth <auth_token>' to authenticate\r\n"
               "Android Console: you can find your <auth_token> in \r\n'" +
               tokenFile_.string() + "'\r\nOK\r\n";
    }

    // The reply to one line; `close` when the connection ends after it, `kill` when the emulator does.
    std::string answer(Connection& connection, std::string line, bool& close, bool& kill) const {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        std::istringstream words(line);
        std::vector<std::string> command;
        for (std::string word; words >> word;) {
            command.push_back(word);
        }
        if (command.empty()) {
            return "";
        }
        if (command[0] == "quit" || command[0] == "exit") {
            close = true;
            return "";
        }
        if (command[0] == "auth") {
            if (command.size() == 2 && command[1] == token_) {
                connection.authenticated = true;
                return "Android Console: type 'help' for a list of commands\r\nOK\r\n";
            }
            return "KO: authentication token does not match " + tokenFile_.string() + "\r\n";
        }
        if (command[0] == "help") {
            return "Android console commands:\r\n\r\n    help|h|?         print a list of commands\r\n"
                   "    auth             authenticate the console\r\n    avd              control virtual "
                   "device "
                   "execution\r\n    kill             kill the emulator instance\r\n    quit|exit        "
                   "quit "
                   "control session\r\n\r\nOK\r\n";
        }
        if (!token_.empty() && !connection.authenticated) {
            return "KO: unknown command, try 'help'\r\n";
        }
        if (command[0] == "avd" && command.size() == 2 && command[1] == "name") {
            return shownName() + "\r\nOK\r\n";
        }
        if (command[0] == "avd" && command.size() >= 2 && command[1] == "snapshot") {
            return snapshots_(command);
        }
        if (command[0] == "avd" && command.size() == 2 && command[1] == "status") {
            return "virtual device is running\r\nOK\r\n";
        }
        if (command[0] == "kill") {
            close = kill = true;
            return "OK: killing emulator, bye bye\r\n";
        }
        return "KO: unknown command, try 'help'\r\n";
    }

    std::string shownName() const {
        std::ifstream other(folder_ / "testbed-avd-name");
        std::string name;
        if (other && std::getline(other, name) && !name.empty()) {
            return name;
        }
        return avd_;
    }

private:
    std::string avd_;
    fs::path folder_;
    std::string token_;
    fs::path tokenFile_;
    Snapshots snapshots_;
};

const std::set<std::string> optionsWithValues{
    "-port",           "-grpc",     "-memory", "-cores",  "-gpu",      "-camera-back", "-camera-front",
    "-partition-size", "-snapshot", "-skin",   "-sysdir", "-data",     "-netspeed",    "-netdelay",
    "-feature",        "-prop",     "-logcat", "-ports",  "-timezone", "-dns-server"};

int listAVDs() {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entries(avdHome(), error), end; !error && entries != end;
         entries.increment(error)) {
        if (entries->path().extension() == ".ini") {
            names.push_back(entries->path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::cout << name << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string avd, resumeFrom;
    bool forceLoad = false;
    int consolePort = 0, grpcPort = 0;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "-list-avds") {
            return listAVDs();
        }
        if (flag == "-avd" && i + 1 < argc) {
            avd = argv[++i];
        } else if (flag.starts_with('@')) {
            avd = flag.substr(1);
        } else if (flag == "-port" && i + 1 < argc) {
            consolePort = std::atoi(argv[++i]);
        } else if (flag == "-grpc" && i + 1 < argc) {
            grpcPort = std::atoi(argv[++i]);
        } else if (flag == "-snapshot" && i + 1 < argc) {
            resumeFrom = argv[++i];
        } else if (flag == "-force-snapshot-load") {
            forceLoad = true;
        } else if (flag == "-qemu") {
            break;
        } else if (optionsWithValues.contains(flag) && i + 1 < argc) {
            ++i;
        }
    }
    if (avd.empty()) {
        std::cerr << "ERROR   | No AVD specified. Use '@foo' or '-avd foo' to launch a virtual device named "
                     "'foo'\n";
        return 1;
    }
    fs::path sdk = sdkRoot(argv[0], 1);
    fs::path folder = avdHome() / (avd + ".avd");
    auto pointer = readIni(avdHome() / (avd + ".ini"));
    auto config = readIni(folder / "config.ini");
    if (!pointer || !config) {
        std::cerr << "PANIC: Unknown AVD name [" << avd << "], use -list-avds to see valid list.\n";
        return 1;
    }
    if (!fs::exists(sdk / (*config)["image.sysdir.1"]) || (*config)["image.sysdir.1"].empty()) {
        std::cerr << "PANIC: Broken AVD system path. Check your ANDROID_SDK_ROOT value [" << sdk.string()
                  << "]!\n";
        return 1;
    }
    if (consolePort % 2 != 0 || (consolePort != 0 && (consolePort < 5554 || consolePort > 5682))) {
        std::cerr << "ERROR   | Invalid console port: " << consolePort << "\n";
        return 1;
    }
    for (int port = 5554; consolePort == 0 && port <= 5682; port += 2) {
        if (portFree(port) && portFree(port + 1)) {
            consolePort = port;
        }
    }
    int listener = consolePort ? listenOn(consolePort) : -1;
    if (listener < 0) {
        std::cerr << "ERROR   | Console port " << consolePort << " is not available.\n";
        return 1;
    }
    fs::path lock = folder / "hardware-qemu.ini.lock";
    int lockFd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (lockFd < 0) {
        std::cerr << "ERROR   | Running multiple emulators with the same AVD is an experimental feature.\n"
                     "Please use -read-only flag to enable this feature.\n";
        return 1;
    }
    std::string pid = std::to_string(::getpid());
    [[maybe_unused]] auto wrote = ::write(lockFd, pid.data(), pid.size());
    ::close(lockFd);

    // Knobs of the AVD's config.ini that play a troubled boot: a slow one, an emulator that quits
    // while starting, and one that ignores SIGTERM (SIGINT and the console's kill still end it).
    bool ignoresTerminate = (*config)["testbed.sigterm"] == "ignore";
    if (ignoresTerminate) {
        std::signal(SIGTERM, SIG_IGN);
    }
    if (double delay = std::atof((*config)["testbed.boot.delay"].c_str()); delay > 0) {
        ::usleep(static_cast<useconds_t>(delay * 1e6));
    }
    if ((*config)["testbed.exit.early"] == "yes") {
        fs::remove(lock);
        std::cerr << "ERROR   | The emulator quit while starting.\n";
        return 1;
    }

    std::string serial = "emulator-" + std::to_string(consolePort);
    std::string model = (*config)["hw.device.name"].empty() ? avd : (*config)["hw.device.name"];
    fs::path deviceRoot = folder / "testbed-device";
    freshGuestAfterWipe(folder, deviceRoot);
    fs::create_directories(deviceRoot);
    const std::string screenName = obrisk::TestbedScreenWriter::uniqueName("/obrisk-testbed-adb-" + serial);
    const Guest guest{deviceRoot, serial,
                      screenName, consolePort + 1,
                      model,      (*config)["testbed.services.missing"],
                      avd,        imageApiLevel((*config)["image.sysdir.1"])};
    writeHardware(folder, *config);
    // A start from a snapshot brings back its guest; a forced load of a snapshot that is not there
    // fails the start, as the real emulator's does.
    bool resumed = !resumeFrom.empty() && snapshotName(resumeFrom) &&
                   restoreDevice(folder / "snapshots" / resumeFrom, deviceRoot);
    if (!resumeFrom.empty() && !resumed && forceLoad) {
        fs::remove(lock);
        std::cerr << "FATAL   | Snapshot '" << resumeFrom << "' could not be loaded.\n";
        return 1;
    }
    markUserData(folder, deviceRoot);
    Child device = startDevice(guest, resumed);
    if (device.port != consolePort + 1) {
        stopDevice(device);
        fs::remove(lock);
        std::cerr << "ERROR   | The device did not start on port " << consolePort + 1 << ".\n";
        return 1;
    }

    // The device draws its screen into shared memory once it runs; the controller streams from there.
    fs::path screen = fs::path("/dev/shm") / screenName.substr(1);
    for (int wait = 0; wait < 300 && !fs::exists(screen); ++wait) {
        ::usleep(50000);
    }
    if (!fs::exists(screen)) {
        stopDevice(device);
        fs::remove(lock);
        std::cerr << "ERROR   | The device's screen did not appear.\n";
        return 1;
    }

    FakeEmulatorOptions options;
    options.token = randomText(24);
    options.port = grpcPort;
    options.screen = screenName;
    options.framework = (deviceRoot / "dev/socket/obrisk-framework").string();
    options.streamFrozen = [frozen = folder / "testbed-stream-frozen"] {
        std::error_code unknown;
        return fs::exists(frozen, unknown);
    };
    options.panelWidth = std::max(1, std::atoi((*config)["hw.lcd.width"].c_str()));
    options.panelHeight = std::max(1, std::atoi((*config)["hw.lcd.height"].c_str()));
    if ((*config)["hw.lcd.width"].empty()) {
        options.panelWidth = 1080;
        options.panelHeight = 2400;
    }
    // A guest too loaded to take touches at once: each reaches the phone this many seconds late.
    if (double lag = std::atof((*config)["testbed.touch.delay"].c_str()); lag > 0) {
        options.touchLag = std::chrono::milliseconds(static_cast<long long>(lag * 1000));
    }
    std::string token = *options.token;
    auto controller = std::make_unique<FakeEmulatorServer>(std::move(options));

    fs::path running = runningFolder();
    fs::create_directories(running);
    fs::path discovery = running / ("pid_" + pid + ".ini");
    std::ofstream(discovery) << "port.serial=" << consolePort << "\nport.adb=" << consolePort + 1
                             << "\navd.name=" << avd << "\navd.dir=" << folder.string() << "\navd.id=" << avd
                             << "\ncmdline=\"" << argv[0] << "\" \"-avd\" \"" << avd
                             << "\"\ngrpc.port=" << controller->port() << "\ngrpc.token=" << token << "\n";

    // The console's token is on disk before anyone hears of the device: whoever talks to the console
    // as soon as it is announced reads the token to authenticate.
    const std::string consoleSecret = consoleToken();
    announce(consolePort + 1);
    // A reboot asked of an earlier run is not this one's.
    std::error_code stale;
    fs::remove(folder / "testbed-reboot", stale);
    // The moment the guest answers as booted, on the boot-time clock, for measuring how soon a
    // starter notices it.
    timespec readyAt{};
    ::clock_gettime(CLOCK_BOOTTIME, &readyAt);
    std::ofstream(folder / "testbed-screen") << screenName << "\n";
    std::ofstream(folder / "testbed-ready")
        << static_cast<long long>(readyAt.tv_sec) * 1000000000LL + readyAt.tv_nsec << "\n";
    std::cout << "INFO    | Boot completed: " << serial << " (console " << consolePort << ", adb "
              << consolePort + 1 << ", grpc " << controller->port() << ")" << std::endl;

    fs::path tokenFile = userHome() / ".emulator_console_auth_token";
    auto snapshots = [&](const std::vector<std::string>& command) -> std::string {
        const std::string verb = command.size() >= 3 ? command[2] : "";
        if (verb == "list" && command.size() == 3) {
            std::vector<std::string> names = savedSnapshots(folder);
            if (names.empty()) {
                return "There is no snapshot available.\r\nOK\r\n";
            }
            std::string reply =
                "List of snapshots present on all disks:\r\n"
                "ID        TAG                 VM SIZE                DATE       VM CLOCK\r\n";
            for (const std::string& name : names) {
                std::error_code error;
                auto size = fs::file_size(folder / "snapshots" / name / "snapshot.pb", error);
                reply += "--        " + name + "  " + std::to_string(error ? 0 : size) +
                         "  2026-01-01 00:00:00   00:00:01.000\r\n";
            }
            return reply + "OK\r\n";
        }
        if ((verb != "save" && verb != "load" && verb != "delete") || command.size() != 4) {
            return "KO: bad snapshot command, try 'help avd snapshot'\r\n";
        }
        const std::string& name = command[3];
        if (!snapshotName(name)) {
            return "KO: invalid snapshot name '" + name + "'\r\n";
        }
        const fs::path saved = folder / "snapshots" / name;
        std::error_code error;
        if (verb == "save") {
            if (!keepGuestMemory(deviceRoot)) {
                return "KO: the guest did not hand over its state for snapshot '" + name + "'\r\n";
            }
            fs::remove_all(saved, error);
            copyDeviceTree(deviceRoot, saved / "device");
            std::ofstream(saved / "snapshot.pb")
                << "avd: " << avd
                << "\nboot_id: " << std::ifstream(deviceRoot / "proc/sys/kernel/random/boot_id").rdbuf();
            return "OK\r\n";
        }
        if (!fs::is_regular_file(saved / "snapshot.pb")) {
            return "KO: snapshot '" + name + "' does not exist\r\n";
        }
        if (verb == "delete") {
            fs::remove_all(saved, error);
            return "OK\r\n";
        }
        // A load puts the saved guest in place: the device goes down and comes back as it was.
        stopDevice(device);
        restoreDevice(saved, deviceRoot);
        markUserData(folder, deviceRoot);
        device = startDevice(guest, true);
        if (device.port != consolePort + 1) {
            return "KO: the guest did not come back from snapshot '" + name + "'\r\n";
        }
        announce(consolePort + 1);
        return "OK\r\n";
    };
    Console console(avd, consoleSecret, tokenFile, snapshots);
    console.setFolder(folder);
    ::pipe2(signalPipe, O_CLOEXEC);
    std::signal(SIGTERM, ignoresTerminate ? SIG_IGN : onSignal);
    std::signal(SIGINT, onSignal);
    // The reboot knob: a "testbed-reboot" file in the AVD folder restarts the guest as after "adb
    // reboot" (a new boot id, its folder and so its data kept, the same serial) when the test asks,
    // whatever time its steps before took. The folder is watched, so an idle emulator stays asleep.
    const fs::path rebootRequest = folder / "testbed-reboot";
    const int folderEvents = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (folderEvents >= 0) {
        ::inotify_add_watch(folderEvents, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    std::vector<Connection> connections;
    bool killed = false;
    while (!killed) {
        if (std::error_code ignored; fs::remove(rebootRequest, ignored)) {
            stopDevice(device);
            device = startDevice(guest, false);
            announce(consolePort + 1);
            std::cout << "INFO    | Guest rebooted: " << serial << std::endl;
        }
        std::vector<pollfd> watched{
            {listener, POLLIN, 0}, {signalPipe[0], POLLIN, 0}, {folderEvents, POLLIN, 0}};
        for (const auto& connection : connections) {
            watched.push_back({connection.fd, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (watched[1].revents) {
            break;
        }
        if (watched[2].revents & POLLIN) {
            alignas(inotify_event) char events[4096];
            while (::read(folderEvents, events, sizeof events) > 0) { }
        }
        // Only the connections that were polled are read; one accepted now waits for the next round.
        std::size_t polled = connections.size();
        if (watched[0].revents & POLLIN) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                sendAll(fd, console.banner());
                connections.push_back({fd, "", false});
            }
        }
        for (std::size_t i = 0; i < polled; ++i) {
            Connection& connection = connections[i];
            if (!(watched[i + 3].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buffer[4096];
            ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
            bool close = got <= 0;
            if (got > 0) {
                connection.pending.append(buffer, static_cast<std::size_t>(got));
            }
            for (auto end = connection.pending.find('\n'); !close && end != std::string::npos;
                 end = connection.pending.find('\n')) {
                std::string line = connection.pending.substr(0, end);
                connection.pending.erase(0, end + 1);
                sendAll(connection.fd, console.answer(connection, line, close, killed));
            }
            if (close) {
                ::close(connection.fd);
                connection.fd = -1;
            }
        }
        std::erase_if(connections, [](const Connection& connection) { return connection.fd < 0; });
    }
    for (const auto& connection : connections) {
        ::close(connection.fd);
    }
    if (folderEvents >= 0) {
        ::close(folderEvents);
    }
    ::close(listener);
    stopDevice(device);
    controller->shutdown();
    std::error_code error;
    fs::remove(discovery, error);
    fs::remove(lock, error);
    fs::remove(folder / "testbed-ready", error);
    fs::remove(folder / "testbed-screen", error);
    // The guest takes its screen's name with it; one that did not end as it should leaves none.
    ::shm_unlink(screenName.c_str());
    std::cout << "INFO    | Emulator stopped: " << serial << std::endl;
    // The controller library's own teardown can sit out its poller's time-out; nothing needs it.
    std::_Exit(0);
}
