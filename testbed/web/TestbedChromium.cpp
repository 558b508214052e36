#include "TestbedChromium.h"

#include "Runtime/ChildStrings.h"
#include "Runtime/Environment.h"
#include "Runtime/ProcessSweep.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;

namespace {

// How long a starting Chromium has to open its DevTools server; a loaded machine takes seconds.
constexpr auto chromiumStartLimit = std::chrono::seconds(60);

} // namespace

int TestbedChromium::connectLoopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

std::string TestbedChromium::escapedForQuery(std::string_view url) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7f || c == '%' || c == '#') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> TestbedChromium::request(std::uint16_t port, const std::string& method,
                                                    const std::string& target) {
    int fd = connectLoopback(port);
    if (fd < 0) {
        return std::nullopt;
    }
    const std::string asked = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    bool sent = ::send(fd, asked.data(), asked.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(asked.size());
    // DevTools keeps the connection open after its answer: the body is read by its length.
    std::string answer;
    std::optional<std::size_t> whole;
    char buffer[4096];
    for (ssize_t got;
         sent && (!whole || answer.size() < *whole) && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
        const auto head = answer.find("\r\n\r\n");
        if (!whole && head != std::string::npos) {
            const auto length = answer.find("Content-Length:");
            whole = head + 4 + (length < head ? std::stoul(answer.substr(length + 15)) : 0);
        }
    }
    ::close(fd);
    if (!answer.starts_with("HTTP/1.1 200") || !whole || answer.size() < *whole) {
        return std::nullopt;
    }
    return answer.substr(answer.find("\r\n\r\n") + 4);
}

std::optional<TestbedChromium> TestbedChromium::launch(const std::string& url,
                                                       const std::atomic<bool>* stop) {
    if (!fs::exists(program)) {
        return std::nullopt;
    }
    char folder[] = "/tmp/obrisk-chromium-XXXXXX";
    if (!::mkdtemp(folder)) {
        return std::nullopt;
    }
    TestbedChromium started{.profile = folder};
    // Chromium keeps its single-instance socket in a folder of its own under TMPDIR, and leaves that
    // folder behind however it ends; under the profile it goes with the profile.
    const fs::path temporary = started.profile / "tmp";
    std::error_code failed;
    if (!fs::create_directory(temporary, failed)) {
        end(started);
        return std::nullopt;
    }
    auto environment = processEnvironment();
    environment["TMPDIR"] = temporary.string();
    ChildStrings envp = ChildStrings::environment(environment);
    ChildStrings argv;
    for (const char* fixed : {program, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                              "--remote-debugging-port=0"}) {
        argv.add(fixed);
    }
    argv.add("--user-data-dir=" + started.profile.string());
    argv.add(url);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (started.profile / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A device daemon blocks the signals its loop reads; Chromium must still end on SIGTERM.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    int spawned =
        ::posix_spawn(&started.pid, program, &actions, &attributes, argv.terminated(), envp.terminated());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        started.pid = -1;
        end(started);
        return std::nullopt;
    }
    // Chromium writes the port it took into its profile once its server listens.
    const auto deadline = std::chrono::steady_clock::now() + chromiumStartLimit;
    while (started.port == 0 && std::chrono::steady_clock::now() < deadline && !(stop && *stop) &&
           ::waitpid(started.pid, nullptr, WNOHANG) == 0) {
        std::ifstream in(started.profile / "DevToolsActivePort");
        if (int value = 0; in >> value && value > 0 && value < 65536) {
            started.port = static_cast<std::uint16_t>(value);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (started.port == 0 || (stop && *stop)) {
        end(started);
        return std::nullopt;
    }
    return started;
}

void TestbedChromium::end(TestbedChromium& ending) {
    if (ending.pid > 0) {
        ::kill(ending.pid, SIGTERM);
        // A browser that does not end within a few seconds is killed.
        for (int i = 0; i < 100 && ::waitpid(ending.pid, nullptr, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (::waitpid(ending.pid, nullptr, WNOHANG) == 0) {
            ::kill(ending.pid, SIGKILL);
            ::waitpid(ending.pid, nullptr, 0);
        }
        ending.pid = -1;
    }
    if (!ending.profile.empty()) {
        // The browser's end leaves its helpers ending on their own time, writing into the profile,
        // and the removal would stop at the first folder that changes under it.
        endProcessesWith("TMPDIR=" + (ending.profile / "tmp").string(), std::chrono::seconds(5));
        std::error_code ignored;
        fs::remove_all(ending.profile, ignored);
    }
}

} // namespace obrisk::testbed
