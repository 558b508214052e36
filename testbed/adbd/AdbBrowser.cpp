// The device's browser and its web-view app: each a real headless Chromium of this machine, started
// when its package is. Its DevTools server listens on a loopback port, and the device offers it under
// the abstract socket name a phone uses: "chrome_devtools_remote" for the browser,
// "webview_devtools_remote_<pid>" for the app's web view. Those names belong to this device alone: a
// forward to one is answered from the device's own table, never from this machine's abstract
// namespace, so two testbed devices each reach their own.

#include "AdbDeviceImpl.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrisk::testbed {

namespace fs = std::filesystem;

namespace adbBrowserDetail {

constexpr const char* chromiumProgram = "/usr/bin/chromium";
// How long a starting Chromium has to open its DevTools server; a loaded machine takes seconds.
constexpr auto chromiumStartLimit = std::chrono::seconds(60);

int connectLoopback(std::uint16_t port) {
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

// The address as the query of DevTools' /json/new, which unescapes it: "%", "#", spaces and
// control or non-ASCII bytes escaped, so the whole address reaches the new tab.
std::string escapedForQuery(std::string_view url) {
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

// One HTTP request to the DevTools server; whether it answered 200.
bool devToolsRequest(std::uint16_t port, const std::string& method, const std::string& target) {
    int fd = connectLoopback(port);
    if (fd < 0) {
        return false;
    }
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    bool sent =
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::string answer;
    char buffer[4096];
    for (ssize_t got; sent && answer.find("\r\n") == std::string::npos &&
                      (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer.starts_with("HTTP/1.1 200");
}

// A headless Chromium showing `url`, once its DevTools server listens; nothing when it could not start.
std::optional<AdbDevice::State::Browser> launchChromium(const std::string& url) {
    if (!fs::exists(chromiumProgram)) {
        return std::nullopt;
    }
    char folder[] = "/tmp/obrisk-adbd-browser-XXXXXX";
    if (!::mkdtemp(folder)) {
        return std::nullopt;
    }
    AdbDevice::State::Browser started{.profile = folder};
    std::vector<std::string> arguments{chromiumProgram,
                                       "--headless",
                                       "--no-sandbox",
                                       "--disable-gpu",
                                       "--no-first-run",
                                       "--remote-debugging-port=0",
                                       "--user-data-dir=" + started.profile.string(),
                                       url};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (started.profile / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int spawned = ::posix_spawn(&started.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::error_code ignored;
        fs::remove_all(started.profile, ignored);
        return std::nullopt;
    }
    // Chromium writes the port it took into its profile once its server listens.
    const auto deadline = std::chrono::steady_clock::now() + chromiumStartLimit;
    while (started.port == 0 && std::chrono::steady_clock::now() < deadline &&
           ::waitpid(started.pid, nullptr, WNOHANG) == 0) {
        std::ifstream in(started.profile / "DevToolsActivePort");
        if (int value = 0; in >> value && value > 0 && value < 65536) {
            started.port = static_cast<std::uint16_t>(value);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (started.port == 0) {
        AdbDevice::State::endBrowser(started);
        return std::nullopt;
    }
    return started;
}

} // namespace adbBrowserDetail

bool AdbDevice::State::openInBrowser(const std::string& url) {
    std::lock_guard starting(browserStarting);
    std::uint16_t running = 0;
    {
        std::lock_guard lock(browserMutex);
        running = browser ? browser->port : 0;
    }
    if (running) {
        return url.empty() || adbBrowserDetail::devToolsRequest(
                                  running, "PUT", "/json/new?" + adbBrowserDetail::escapedForQuery(url));
    }
    auto started = adbBrowserDetail::launchChromium(url.empty() ? "about:blank" : url);
    if (!started) {
        return false;
    }
    started->devicePID = startApp(std::string(browserPackage));
    std::lock_guard lock(browserMutex);
    browser = std::move(started);
    return true;
}

bool AdbDevice::State::openWebView(const std::string& url) {
    // The app's own page, when it is started without an address.
    static const std::string ownPage = "data:text/html,<title>Shelf</title><h1>Shelf</h1>"
                                       "<p>Tea, rice and bread, shown in the app's web view.</p>";
    std::lock_guard starting(browserStarting);
    {
        std::lock_guard lock(browserMutex);
        if (webView) {
            return true;
        }
    }
    auto started = adbBrowserDetail::launchChromium(url.empty() ? ownPage : url);
    if (!started) {
        return false;
    }
    started->devicePID = startApp(std::string(webViewPackage));
    std::lock_guard lock(browserMutex);
    webView = std::move(started);
    return true;
}

void AdbDevice::State::endBrowser(Browser& ending) {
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
    std::error_code ignored;
    fs::remove_all(ending.profile, ignored);
}

void AdbDevice::State::stopBrowser() {
    stopChromium(browser);
}

void AdbDevice::State::stopWebView() {
    stopChromium(webView);
}

void AdbDevice::State::stopChromium(std::optional<Browser>& running) {
    std::lock_guard starting(browserStarting);
    std::optional<Browser> ending;
    {
        std::lock_guard lock(browserMutex);
        ending.swap(running);
    }
    if (ending) {
        endBrowser(*ending);
    }
}

std::optional<int> AdbDevice::State::connectBrowserSocket(std::string_view name) {
    // Every name of a web view is this device's own, as the browser's is: none reaches this
    // machine's namespace.
    if (name != browserSocket && !name.starts_with(webViewSocket)) {
        return std::nullopt;
    }
    std::uint16_t port = 0;
    {
        std::lock_guard lock(browserMutex);
        if (name == browserSocket && browser) {
            port = browser->port;
        } else if (webView && name == std::string(webViewSocket) + std::to_string(webView->devicePID)) {
            port = webView->port;
        }
    }
    return port ? adbBrowserDetail::connectLoopback(port) : -1;
}

std::string AdbDevice::State::unixSocketTable() {
    std::string table = "Num       RefCount Protocol Flags    Type St Inode Path\n"
                        "0000000000000000: 00000002 00000000 00010000 0001 01 20481 @jdwp-control\n";
    auto row = [&table](const Browser& running, const std::string& name) {
        table += "0000000000000000: 00000002 00000000 00010000 0001 01 " +
                 std::to_string(30000 + running.port) + " @" + name + "\n";
    };
    std::lock_guard lock(browserMutex);
    if (browser) {
        row(*browser, std::string(browserSocket));
    }
    if (webView) {
        row(*webView, std::string(webViewSocket) + std::to_string(webView->devicePID));
    }
    return table;
}

} // namespace obrisk::testbed
