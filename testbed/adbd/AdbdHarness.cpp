/*
 * Runs a testbed daemon and a bridge server for one test and cleans up after both. The constructor
 * makes the folders, picks the server's port, spawns the daemon and reads the daemon's port from
 * its output, then connects the bridge if asked. Bridge commands go through adb(), whose
 * environment points at this test's server and home. The daemon records its shell lines in a file
 * that takeLines reads in steps. stop() ends everything, whether called by the test, the
 * destructor or a failed constructor.
 */
#include "AdbdHarness.h"

#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/ProcessRunner.h"
#include "Platform/Simulator/TestbedScreen.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrisk::testbed {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Binds a loopback socket to `port` (0: any) and gives the port it got, or 0 when it was taken.
int adbdBindPort(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    int got = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        got = ntohs(address.sin_port);
    }
    ::close(fd);
    return got;
}

// A free port for the adb server, which can only be told a number: the port is free again before
// the server takes it. It is picked below the range the system hands out for "any port", so no
// other socket of the tests running alongside gets it meanwhile.
int adbdFreePort() {
    // This value stays when the system's range can't be opened.
    int lowest = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lowest;
    constexpr int first = 10000;
    // Picks from the ports between 10000 and the system's range, so 10000 to 32767 when that
    // starts at 32768. A range starting too low to leave over a thousand ports skips to the
    // fallback.
    if (lowest > first + 1000) {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            int port = first + static_cast<int>(random() % static_cast<unsigned>(lowest - first));
            // A taken port comes back as 0, which never equals the one asked for, so another is
            // tried.
            if (adbdBindPort(port) == port) {
                return port;
            }
        }
    }
    return adbdBindPort(0);
}

} // namespace

// The running executable's own folder wins. A sibling bin folder is used only if the daemon is
// there and not beside the executable; when it is in neither, the executable's folder is returned
// and the spawn fails later.
fs::path AdbdHarness::programFolder() {
    std::error_code error;
    fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
    if (!fs::exists(folder / "testbed-adbd", error) &&
        fs::exists(folder.parent_path() / "bin" / "testbed-adbd", error)) {
        return folder.parent_path() / "bin";
    }
    return folder;
}

AdbdHarness::AdbdHarness(std::string serial, bool connect, double drawSeconds)
    : serial_(std::move(serial)), screen_(TestbedScreenWriter::uniqueName("/obrisk-testbed-adb-" + serial_)) {
    std::random_device random;
    root_ = fs::temp_directory_path() /
            ("obrisk-adbd-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(root_);
    fs::create_directories(root_.string() + "-home");
    serverPort_ = adbdFreePort();
    // The daemon's first line is its port.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe");
    }
    std::string program = (programFolder() / "testbed-adbd").string();
    std::vector<std::string> arguments{program,    "--root",   root_.string(),
                                       "--serial", serial_,    "--screen",
                                       screen_,    "--record", root_.string() + "-lines"};
    if (drawSeconds > 0) {
        arguments.insert(arguments.end(), {"--draw-seconds", std::to_string(drawSeconds)});
    }
    // These pointers lead into the strings of `arguments`, so that vector must not change between
    // here and the spawn. The null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon's standard output becomes the pipe's write end, and the read end is closed in the
    // child.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("couldn't start " + program);
    }
    std::string line;
    char c;
    // The parent has closed its own write end by now, so a daemon that exits without printing a
    // line ends this loop instead of blocking it. The empty line then gives port 0, which is
    // refused below.
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    ::close(pipeFds[0]);
    port_ = std::atoi(line.c_str());
    // An object whose constructor throws gets no destructor call, so the daemon, the server and
    // the folders have to be cleaned up here.
    try {
        if (port_ <= 0) {
            throw std::runtime_error("testbed-adbd did not start");
        }
        if (connect) {
            connectBridge();
        }
    } catch (...) {
        stop();
        throw;
    }
}

void AdbdHarness::connectBridge() {
    Ran started = adb({"start-server"});
    if (started.status != 0) {
        throw std::runtime_error("adb start-server failed: " + started.err);
    }
    Ran connected = adb({"connect", token()});
    // The outcome of connect is judged by the text it prints, not by its status.
    if (connected.out.find("connected to") == std::string::npos) {
        throw std::runtime_error("adb connect failed: " + connected.out + connected.err);
    }
    // The bridge lists the device once its handshake is done.
    for (int i = 0; i < 100 && adb({"-s", token(), "get-state"}).out != "device\n"; ++i) {
        std::this_thread::sleep_for(50ms);
    }
}

// Reads the whole record again and starts at the byte where the last call ended. Records end in a
// zero byte, so a line may itself contain newlines, and the position moves only past finished
// ones.
std::vector<std::string> AdbdHarness::takeLines() {
    std::ifstream in(root_.string() + "-lines", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string text = std::move(bytes).str();
    std::vector<std::string> lines;
    for (std::size_t at = linesTaken_; at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos) {
            break; // a line still being written
        }
        lines.push_back(text.substr(at, end - at));
        at = linesTaken_ = end + 1;
    }
    return lines;
}

AdbdHarness::~AdbdHarness() {
    stop();
}

int AdbdHarness::stop() {
    if (stopped_) {
        return -1;
    }
    stopped_ = true;
    adb({"kill-server"}, 10);
    int status = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        pid_t ended = 0;
        // waitpid gives 0 while the daemon still runs, so this waits up to 100 times 20 ms, two
        // seconds.
        for (int i = 0; i < 100 && (ended = ::waitpid(pid_, &status, WNOHANG)) == 0; ++i) {
            std::this_thread::sleep_for(20ms);
        }
        if (ended == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            status = -1;
        }
    }
    // The error code keeps a failed removal from throwing, which matters because the destructor
    // comes through here.
    std::error_code error;
    fs::remove_all(root_, error);
    fs::remove_all(root_.string() + "-home", error);
    fs::remove(root_.string() + "-lines", error);
    return status;
}

std::map<std::string, std::string> AdbdHarness::environment() const {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        // Splits at the first equals sign, so a value may contain more of them.
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    variables["ANDROID_ADB_SERVER_PORT"] = std::to_string(serverPort_);
    // A home of the test's own: the bridge keeps its keys and its list of known devices there.
    variables["HOME"] = root_.string() + "-home";
    return variables;
}

// A failed run comes back as a Ran with its status instead of as an exception, so callers check
// `status` or the text.
AdbdHarness::Ran AdbdHarness::adb(std::vector<std::string> arguments, double timeout) const {
    ProcessRequest request("/usr/bin/adb", std::move(arguments), timeout, 64 << 20);
    request.environment = environment();
    // The runner keeps only the error stream of a failed run: its standard output is what the lines
    // seen on the way hold besides the error stream's lines.
    std::vector<std::string> lines;
    auto onLine = [&lines](const std::string& line) { lines.push_back(line); };
    try {
        ProcessOutput output = SystemProcessRunner().runBlocking(request, onLine);
        return {0, output.standardOutput, output.standardError};
    } catch (const DeviceManagementError& error) {
        std::string_view rest = error.standardError();
        while (!rest.empty()) {
            std::size_t end = rest.find('\n');
            // Removes one seen line for each line of the error stream: seen a, b, c with b on the
            // error stream leaves a and c as the standard output.
            auto found = std::find(lines.begin(), lines.end(), rest.substr(0, end));
            if (found != lines.end()) {
                lines.erase(found);
            }
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        std::string out;
        for (const auto& line : lines) {
            out += line + "\n";
        }
        return {error.status(), out, error.standardError()};
    }
}

} // namespace obrisk::testbed
