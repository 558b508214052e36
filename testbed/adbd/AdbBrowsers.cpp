// The device's browser and its web-view app: each a real headless Chromium of this machine, started
// when its package is. Its DevTools server listens on a loopback port, and the device offers it under
// the abstract socket name a phone uses: "chrome_devtools_remote" for the browser,
// "webview_devtools_remote_<pid>" for the app's web view. Those names belong to this device alone: a
// forward to one is answered from the device's own table, never from this machine's abstract
// namespace, so two testbed devices each reach their own.

#include "AdbBrowsers.h"

#include "phone/PhoneHost.h"

namespace obrisk::testbed {

AdbBrowsers::~AdbBrowsers() {
    stopBrowser();
    stopWebView();
}

bool AdbBrowsers::openInBrowser(const std::string& url) {
    std::lock_guard starting(starting_);
    std::uint16_t running = 0;
    {
        std::lock_guard lock(mutex_);
        running = browser_ ? browser_->port : 0;
    }
    if (running) {
        return url.empty() ||
               TestbedChromium::request(running, "PUT", "/json/new?" + TestbedChromium::escapedForQuery(url));
    }
    auto started = TestbedChromium::launch(url.empty() ? "about:blank" : url);
    if (!started) {
        return false;
    }
    Browser made{*started, host_.startApp(std::string(browserPackage))};
    std::lock_guard lock(mutex_);
    browser_ = std::move(made);
    return true;
}

bool AdbBrowsers::openWebView(const std::string& url) {
    // The app's own page, when it is started without an address.
    static const std::string ownPage = "data:text/html,<title>Shelf</title><h1>Shelf</h1>"
                                       "<p>Tea, rice and bread, shown in the app's web view.</p>";
    std::lock_guard starting(starting_);
    {
        std::lock_guard lock(mutex_);
        if (webView_) {
            return true;
        }
    }
    auto started = TestbedChromium::launch(url.empty() ? ownPage : url);
    if (!started) {
        return false;
    }
    Browser made{*started, host_.startApp(std::string(webViewPackage))};
    std::lock_guard lock(mutex_);
    webView_ = std::move(made);
    return true;
}

void AdbBrowsers::stopBrowser() {
    stop(browser_);
}

void AdbBrowsers::stopWebView() {
    stop(webView_);
}

void AdbBrowsers::stop(std::optional<Browser>& running) {
    std::lock_guard starting(starting_);
    std::optional<Browser> ending;
    {
        std::lock_guard lock(mutex_);
        ending.swap(running);
    }
    if (ending) {
        TestbedChromium::end(*ending);
    }
}

std::optional<int> AdbBrowsers::connect(std::string_view name) {
    // Every name of a web view is this device's own, as the browser's is: none reaches this
    // machine's namespace.
    if (name != browserSocket && !name.starts_with(webViewSocket)) {
        return std::nullopt;
    }
    std::uint16_t port = 0;
    {
        std::lock_guard lock(mutex_);
        if (name == browserSocket && browser_) {
            port = browser_->port;
        } else if (webView_ && name == std::string(webViewSocket) + std::to_string(webView_->devicePID)) {
            port = webView_->port;
        }
    }
    return port ? TestbedChromium::connectLoopback(port) : -1;
}

std::string AdbBrowsers::unixSocketTable() {
    std::string table = "Num       RefCount Protocol Flags    Type St Inode Path\n"
                        "0000000000000000: 00000002 00000000 00010000 0001 01 20481 @jdwp-control\n";
    auto row = [&table](const Browser& running, const std::string& name) {
        table += "0000000000000000: 00000002 00000000 00010000 0001 01 " +
                 std::to_string(30000 + running.port) + " @" + name + "\n";
    };
    std::lock_guard lock(mutex_);
    if (browser_) {
        row(*browser_, std::string(browserSocket));
    }
    if (webView_) {
        row(*webView_, std::string(webViewSocket) + std::to_string(webView_->devicePID));
    }
    return table;
}

} // namespace obrisk::testbed
