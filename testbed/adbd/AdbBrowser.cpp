// The device's browser and its web-view app: each a real headless Chromium of this machine, started
// when its package is. Its DevTools server listens on a loopback port, and the device offers it under
// the abstract socket name a phone uses: "chrome_devtools_remote" for the browser,
// "webview_devtools_remote_<pid>" for the app's web view. Those names belong to this device alone: a
// forward to one is answered from the device's own table, never from this machine's abstract
// namespace, so two testbed devices each reach their own.

#include "AdbDeviceImpl.h"

namespace obrisk::testbed {

bool AdbDevice::State::openInBrowser(const std::string& url) {
    std::lock_guard starting(browserStarting);
    std::uint16_t running = 0;
    {
        std::lock_guard lock(browserMutex);
        running = browser ? browser->port : 0;
    }
    if (running) {
        return url.empty() ||
               TestbedChromium::request(running, "PUT", "/json/new?" + TestbedChromium::escapedForQuery(url));
    }
    auto started = TestbedChromium::launch(url.empty() ? "about:blank" : url);
    if (!started) {
        return false;
    }
    Browser made{*started, startApp(std::string(browserPackage))};
    std::lock_guard lock(browserMutex);
    browser = std::move(made);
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
    auto started = TestbedChromium::launch(url.empty() ? ownPage : url);
    if (!started) {
        return false;
    }
    Browser made{*started, startApp(std::string(webViewPackage))};
    std::lock_guard lock(browserMutex);
    webView = std::move(made);
    return true;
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
        TestbedChromium::end(*ending);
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
    return port ? TestbedChromium::connectLoopback(port) : -1;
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
